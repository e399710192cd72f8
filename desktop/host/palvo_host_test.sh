#!/usr/bin/env bash
# A scripted palvo-host session over a fixture home: a cleanup scan, a
# deletion by index, the history, an undo, an unknown command, a bad argument
# and a line that is no request; every printed line is checked.
# Usage: palvo_host_test.sh path/to/palvo-host
set -euo pipefail

host=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

export HOME="$work/home" PALVO_CONFIG_DIR="$work/config" PALVO_STATE_DIR="$work/state" TMPDIR="$work/tmp"
unset PALVO_UPDATE_URL PALVO_LANG
cache="$HOME/Library/Caches/com.example.editor"
mkdir -p "$cache" "$TMPDIR" "$HOME/Documents"
printf 'cached index' >"$cache/index.db"
head -c 20000 /dev/zero >"$cache/blob"
printf 'mine' >"$HOME/Documents/keep.txt"
# An ordinary effective user, so that the user policy applies even under root;
# the real id owns the files made above.
cat >"$work/fixture.json" <<JSON
{"user_ids": {"euid": 1000, "uid": $(id -u)}, "opener_log": "$work/opened.log"}
JSON

log="$work/session.log"
fail() {
  echo "FAIL: $*" >&2
  echo "--- session:" >&2
  cat "$log" >&2
  exit 1
}

mkfifo "$work/requests" "$work/answers"
"$host" --fixture "$work/fixture.json" <"$work/requests" >"$work/answers" &
host_pid=$!
exec 3>"$work/requests" 4<"$work/answers"
send() { printf '%s\n' "$1" >&3; }
# Reads lines into the log until the answer to request $1; leaves it in $answer.
await() {
  local line
  while IFS= read -r -t 60 -u 4 line; do
    printf '%s\n' "$line" >>"$log"
    jq -e . >/dev/null <<<"$line" || fail "not a JSON line: $line"
    if jq -e --argjson id "$1" '.id == $id' >/dev/null <<<"$line"; then
      answer=$line
      return 0
    fi
  done
  fail "no answer to request $1"
}
check() { # check <jq filter over $answer> <what>
  jq -e "$1" >/dev/null <<<"$answer" || fail "$2: $answer"
}

: >"$log"
send '{"id":1,"cmd":"cleanup_scan","args":{"jobId":"scan","categories":["caches"],"minAgeDays":null,"orphans":false}}'
await 1
check '.ok.scanId == "scan"' "scan answer"
index=$(jq --arg p "$cache" '.ok.items | map(.path) | index($p)' <<<"$answer")
[ "$index" != null ] || fail "the cache folder is not among the scan's items"
# Every progress event of the scan came before its answer, with all ten keys.
events=$(jq -s '[.[] | select(.event == "palvo://progress" and .payload.jobId == "scan")] | length' "$log")
[ "$events" -gt 2 ] || fail "too few progress events ($events)"
jq -s -e '[.[] | select(.event == "palvo://progress") | .payload | keys | length == 10] | all' "$log" >/dev/null ||
  fail "a progress payload without its ten keys"
tail -n 1 "$log" | jq -e '.id == 1' >/dev/null || fail "the answer is not the last line of the scan"

send "{\"id\":2,\"cmd\":\"cleanup_delete\",\"args\":{\"jobId\":\"delete\",\"scanId\":\"scan\",\"selected\":[$index],\"mode\":\"trash\"}}"
await 2
check '.ok.removed == 1 and .ok.failed == 0 and .ok.mode == "trash"' "delete answer"
session=$(jq -r '.ok.sessionId' <<<"$answer")
[ ! -e "$cache" ] || fail "the cache folder is still in place"
[ "$(cat "$HOME/.Trash/com.example.editor/index.db")" = "cached index" ] || fail "the cache folder is not in the Trash"
grep -q '"jobId":"delete","kind":"delete","event":"deleted"' "$log" || fail "no deleted event"

send '{"id":3,"cmd":"history_list","args":{"limit":5}}'
await 3
jq -e --arg s "$session" '.ok | length == 1 and .[0].id == $s and .[0].command == "Palvo · Cleanup"' \
  >/dev/null <<<"$answer" || fail "history answer: $answer"

send "{\"id\":4,\"cmd\":\"history_undo\",\"args\":{\"sessionId\":\"$session\"}}"
await 4
check '.ok == {"restored":1,"skipped":0,"skippedItems":[],"permanent":0,"warnings":[]}' "undo answer"
[ "$(cat "$cache/index.db")" = "cached index" ] || fail "the cache folder was not put back"
[ "$(stat -c %s "$cache/blob")" = 20000 ] || fail "the put back folder lost data"

send '{"id":5,"cmd":"Cleanup_scan","args":{}}'
await 5
check '.error == "Command Cleanup_scan not found"' "unknown command"

send '{"id":6,"cmd":"history_list","args":{"limit":-1}}'
await 6
check '.error.code == "invalid-args" and .error.args == ["limit", "history_list", "invalid value: integer `-1`, expected usize"] and .error.message == "invalid args `limit` for command `history_list`: invalid value: integer `-1`, expected usize"' \
  "bad argument"

send '{"id":7,"cmd":"reveal_path","args":{"path":"Documents/keep.txt"}}'
await 7
check '.error.code == "no-longer-exists" and .error.message == "Documents/keep.txt no longer exists."' "relative reveal"
send "{\"id\":8,\"cmd\":\"reveal_path\",\"args\":{\"path\":\"$HOME/Documents/keep.txt\"}}"
await 8
check '.ok == null' "reveal"
grep -qx "reveal $HOME/Documents/keep.txt" "$work/opened.log" || fail "the reveal was not handed to the opener"

send 'this is no request'
send '{"id":9,"cmd":"cancel_job","args":{"jobId":"scan"}}'
await 9
check '.ok == false' "cancel of an ended job"
grep -q '^{"id":null,"error":"invalid request: ' "$log" || fail "the broken line was not refused"

# A request nested 50,000 levels deep is refused before anything copies it.
send "{\"id\":11,\"cmd\":\"history_list\",\"args\":{\"limit\":$(printf '[%.0s' $(seq 50000))$(printf ']%.0s' $(seq 50000))}}"
send '{"id":12,"cmd":"cancel_job","args":{"jobId":"scan"}}'
await 12
grep -q '^{"id":null,"error":"invalid request: nesting deeper than 128 levels' "$log" ||
  fail "the deeply nested request was not refused"

# At the end of the input the host answers what is open and exits 0.
send '{"id":10,"cmd":"storage_explore","args":{"jobId":"tree","path":"~/Documents"}}'
exec 3>&-
await 10
check '.ok.path == env.HOME + "/Documents"' "storage answer"
status=0
wait "$host_pid" || status=$?
[ "$status" = 0 ] || fail "palvo-host exited with status $status"
[ "$(cat "$HOME/Documents/keep.txt")" = mine ] || fail "a file outside the session's items changed"
echo "palvo-host session: all checks passed"
