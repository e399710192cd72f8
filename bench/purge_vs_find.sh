#!/usr/bin/env bash
# Compares the deep-clean walk and scan with an equivalent find that prunes
# the same folders, on one seeded home of 200 projects, warm cache, same run;
# then git statuses batched per repository against one candidate at a time.
set -euo pipefail
cd "$(dirname "$0")/.."

projects=${PROJECTS:-200}
seed=${SEED:-42}
runs=${RUNS:-5}
source bench/common.sh

build_bench_targets palvo_engine_bench
engine_bench="$build/bench/palvo_engine_bench"

home="$tmp/home"
echo "== home: $("$engine_bench" make-home "$home" "$projects" "$seed")"

# The walk's tables as find expressions: artefact names are printed and not
# entered, the never-entered names are not entered; seven levels as the walk's
# six below the root plus the artefact itself. The weak names that count only
# inside a project are printed and pruned everywhere, so find does a little
# less than the walk.
strong=(node_modules target Pods .venv __pycache__ .next .nuxt .turbo .parcel-cache .pytest_cache
  .mypy_cache .ruff_cache .dart_tool .terraform .serverless .expo htmlcov DerivedData .cxx .svelte-kit
  .output .astro dist build out coverage .build venv)
never=(.Trash .DocumentRevisions-V100 .PKInstallSandboxManager .Spotlight-V100 .fseventsd .vol Library
  Movies Music Pictures Applications System Private Volumes .git .svn .hg .cargo .rustup .npm .pnpm-store
  .yarn .bun .nvm .rbenv .pyenv .conda .anaconda .virtualenvs .local .config .cache .docker .colima
  .orbstack .lima .minikube .ollama .android .gradle .m2 .sbt .ivy2 .cocoapods .pub-cache .flutter
  .bundle .composer .dotnet .nuget .gvm .sdkman .oh-my-zsh .zsh_sessions .vscode .vscode-shared .cursor
  .jetbrains .macos .cups .ssh .gnupg .codex)
names_expr() {
  local test=$1 first=1
  shift
  for n in "$@"; do
    if [ "$first" = 1 ]; then first=0; else printf '%s\n' -o; fi
    printf '%s\n' "$test" "$n"
  done
}
mapfile -t strong_expr < <(names_expr -iname "${strong[@]}")
mapfile -t never_expr < <(names_expr -iname "${never[@]}")
find_cmd=(find "$home" -maxdepth 7 -type d
  \( \( "${strong_expr[@]}" \) -print -prune \) -o \( -type d \( "${never_expr[@]}" \) -prune \))

walk=("$engine_bench" purge-walk "$home")
scan_all=("$engine_bench" purge-scan "$home")
find_du() { "${find_cmd[@]}" | tr '\n' '\0' | xargs -0 -r du -s >/dev/null; }

"${walk[@]}" >/dev/null
"${find_cmd[@]}" >/dev/null
echo "== palvo walk: $("${walk[@]}"); find: $("${find_cmd[@]}" | wc -l) folders"
echo "== palvo scan (--all): $("${scan_all[@]}")"

t_walk=$(median_time "${walk[@]}")
t_scan=$(median_time "${scan_all[@]}")
t_find=$(median_time "${find_cmd[@]}")
t_find_du=$(median_time find_du)

echo "== median of $runs runs, warm cache, $(nproc) processors"
printf '%-40s %9.3f s\n' "purge walk" "$t_walk"
printf '%-40s %9.3f s\n' "purge scan --all (walk, checks, measure)" "$t_scan"
printf '%-40s %9.3f s\n' "find with prunes" "$t_find"
printf '%-40s %9.3f s\n' "find with prunes | du -s" "$t_find_du"
awk -v w="$t_walk" -v s="$t_scan" -v f="$t_find" -v fd="$t_find_du" 'BEGIN {
  printf "ratio find / purge walk:              %6.2f\n", f / w
  printf "ratio find | du / purge scan --all:   %6.2f\n", fd / s
}'

# Git: every project a repository that ignores some of its artefacts.
if command -v git >/dev/null 2>&1; then
  for p in "$home"/*/group*/p* "$home"/*/*/group*/p* "$home"/*/*/*/group*/p*; do
    [ -d "$p" ] || continue
    rm -rf "$p/.git"
    git -c init.defaultBranch=main init -q "$p"
    printf 'node_modules/\n.venv/\n' >"$p/.gitignore"
  done
  echo "== git: $("$engine_bench" purge-git "$home")"
  t_scan_git=$(median_time "$engine_bench" purge-scan --git "$home")
  printf '%-40s %9.3f s\n' "purge scan with git" "$t_scan_git"
fi
