#!/usr/bin/env bash
# Fails when a shared C or C++ file uses an interface that only Linux has.
# The interfaces are listed in scripts/linux-only.txt; *_linux.* files (and
# *_linux_test.cpp) may use them, and so may the files in
# scripts/linux-only-exempt.txt. Comments (from // to the end of a line) are
# not checked. Usage: check-portability.sh [ROOT], ROOT defaulting to the repository.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=${1:-$(dirname "$here")}
list=$here/linux-only.txt
exempt=$here/linux-only-exempt.txt

# One extended regular expression from the list.
pattern=""
while IFS= read -r term; do
  term=${term%%#*}
  term=$(printf '%s' "$term" | tr -d '[:space:]')
  [ -n "$term" ] || continue
  if [[ $term =~ ^[A-Za-z_][A-Za-z0-9_]*\*$ ]]; then
    alt="(^|[^A-Za-z0-9_])${term%\*}"
  elif [[ $term =~ ^[A-Za-z_][A-Za-z0-9_]*$ ]]; then
    alt="(^|[^A-Za-z0-9_])${term}([^A-Za-z0-9_]|$)"
  else
    alt=$(printf '%s' "$term" | sed 's/[][\.*^$+?(){}|/]/\\&/g')
  fi
  pattern=${pattern:+$pattern|}$alt
done < "$list"

declare -A exempt_files=()
while IFS= read -r line; do
  line=${line%%#*}
  line=$(printf '%s' "$line" | tr -d '[:space:]')
  [ -n "$line" ] || continue
  [ -e "$root/$line" ] || { echo "check-portability: $line is exempt but does not exist" >&2; exit 2; }
  exempt_files[$line]=1
done < "$exempt"

status=0
while IFS= read -r -d '' file; do
  rel=${file#"$root"/}
  case "$(basename "$rel")" in
    *_linux.* | *_linux_test.*) continue ;;
  esac
  [ -z "${exempt_files[$rel]:-}" ] || continue
  # Drop comments that start a line or follow a blank, so that words in
  # explanations do not count; "https://" in a string is kept.
  if hits=$(sed -E 's,(^|[[:space:]])//.*$,\1,' "$file" | grep -nE "$pattern"); then
    while IFS= read -r hit; do
      echo "$rel:$hit" >&2
    done <<< "$hits"
    status=1
  fi
done < <(find "$root" \( -name build -o -name node_modules -o -name .git \) -prune -o \
  -type f \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' -o -name '*.mm' \) -print0 | sort -z)

if [ $status -ne 0 ]; then
  echo "check-portability: the lines above use interfaces only Linux has (scripts/linux-only.txt);" >&2
  echo "move them behind one function in a *_linux.cpp file with a *_macos.cpp twin." >&2
fi
exit $status
