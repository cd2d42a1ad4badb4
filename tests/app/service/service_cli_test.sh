#!/usr/bin/env bash
# The built service from the outside: its URL line, its stops (end of standard input, end of the
# parent), a layout document it cannot read, usage errors, the self-test and its failure, and links
# in the static root.
# Usage: service_cli_test.sh <service> [wine-run]   (with wine-run: the Windows build under Wine)
set -u
service=$1
runner=${2:-}
failures=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export RM40_SIMULATE=1 RM40_CONFIG="$work/layouts.json"
# Copies of the service run in the build's own Wine prefix too.
[ -z "$runner" ] || export WINEPREFIX="${WINEPREFIX:-$(cd "$(dirname "$service")/.." && pwd)/wineprefix}"

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ms() { echo $(($(date +%s%N) / 1000000)); }
run() { if [ -n "$runner" ]; then "$runner" "$service" "$@"; else "$service" "$@"; fi; }

# Starts the service with a pipe on its standard input; sets url (its first line) and svc_pid.
start() {
  if [ -n "$runner" ]; then
    coproc SVC { exec "$runner" "$service" "$@" 2>"$work/stderr"; }
  else
    coproc SVC { exec "$service" "$@" 2>"$work/stderr"; }
  fi
  svc_pid=$SVC_PID
  svc_in=${SVC[1]}
  url=
  read -r -t 60 -u "${SVC[0]}" url || true
  url=${url%$'\r'}
}

# Waits at most $1 seconds for the service to end; sets code (its exit code, or "none").
finish_within() {
  local until=$(($(ms) + $1 * 1000))
  while kill -0 "$svc_pid" 2>/dev/null && [ "$(ms)" -lt "$until" ]; do sleep 0.02; done
  if kill -0 "$svc_pid" 2>/dev/null; then
    code=none
    kill "$svc_pid" 2>/dev/null
  fi
  wait "$svc_pid" 2>/dev/null
  local status=$?
  [ "${code:-}" = none ] || code=$status
}

url_rule='^http://127\.0\.0\.1:[1-9][0-9]{0,4}/#[A-Za-z0-9_-]{43}$'
if [ -z "$runner" ]; then
  # The URL line, and the end of standard input as the order to stop.
  code=
  start --shell --parent $$
  [[ "$url" =~ $url_rule ]] || fail "URL line: '$url'"
  closed=$(ms)
  exec {svc_in}>&-
  finish_within 10
  took=$(($(ms) - closed))
  echo "stopped $took ms after standard input closed (exit $code)"
  [ "$code" = 0 ] || fail "end of input: exit $code"
  # The serving loop looks for a stop every 0.2 s, and the simulated engine closes at once: what
  # is left is starting and ending processes on a busy machine.
  [ "$took" -lt 500 ] || fail "end of input: stopped only after $took ms"
else
  # Under Wine no Windows process id of ours is known here: a parent that cannot be opened
  # (no such process) stops the service at once, after its URL line.
  code=
  start --shell --parent 4294967292
  [[ "$url" =~ $url_rule ]] || fail "URL line: '$url'"
  finish_within 10
  [ "$code" = 0 ] || fail "parent that cannot be opened: exit $code"
fi

# Without a parent nothing stops it, not even the end of standard input.
code=
start --shell
exec {svc_in}>&-
sleep 1
kill -0 "$svc_pid" 2>/dev/null || fail "without a parent the service ended by itself"
kill "$svc_pid" 2>/dev/null
wait "$svc_pid" 2>/dev/null

if [ -z "$runner" ]; then
  # The parent's end, while standard input stays open.
  sleep 600 &
  parent=$!
  code=
  start --shell --parent "$parent"
  [ -n "$url" ] || fail "no URL line with a parent"
  killed=$(ms)
  kill "$parent"
  wait "$parent" 2>/dev/null
  finish_within 10
  took=$(($(ms) - killed))
  echo "stopped $took ms after the parent ended (exit $code)"
  [ "$code" = 0 ] || fail "parent's end: exit $code"
  # The parent is looked for every 0.5 s, then the stop as above.
  [ "$took" -lt 1000 ] || fail "parent's end: stopped only after $took ms"
  exec {svc_in}>&-

  # A layout document that cannot be read: no URL line, a non-zero exit, the file untouched.
  printf '\xef\xbb\xbf{"version": 1}' >"$RM40_CONFIG"
  cp "$RM40_CONFIG" "$work/original"
  out=$(run --shell --parent $$ </dev/null 2>"$work/stderr")
  status=$?
  [ "$status" -ne 0 ] || fail "unreadable document: exit 0"
  [ -z "$out" ] || fail "unreadable document: wrote '$out'"
  grep -q '配置读取失败，已保留原文件。' "$work/stderr" || fail "unreadable document: stderr '$(cat "$work/stderr")'"
  cmp -s "$RM40_CONFIG" "$work/original" || fail "unreadable document was changed"
  rm -f "$RM40_CONFIG"
fi

# Usage errors end the process before anything else, with a non-zero exit.
for args in "--bogus" "--parent abc" "--parent" "--shell=1" "extra"; do
  # shellcheck disable=SC2086
  out=$(run $args </dev/null 2>"$work/stderr")
  status=$?
  [ "$status" -ne 0 ] && [ -z "$out" ] && grep -q usage "$work/stderr" ||
    fail "usage error '$args': exit $status, out '$out'"
done
[ ! -e "$RM40_CONFIG" ] || fail "a usage error created the document"

# The self-test: the PASS line, exit 0, and no file left in the temporary folder.
if [ -n "$runner" ]; then
  build=$(cd "$(dirname "$service")/.." && pwd)
  temp_root="${WINEPREFIX:-$build/wineprefix}/drive_c"
  before=$(find "$temp_root" -name 'corvane-self-test-*' 2>/dev/null | wc -l)
  out=$(run --self-test </dev/null 2>"$work/stderr")
  status=$?
  expected="PASS Corvane / win32"
  after=$(find "$temp_root" -name 'corvane-self-test-*' 2>/dev/null | wc -l)
else
  mkdir "$work/tmp"
  before=0
  out=$(TMPDIR="$work/tmp" run --self-test </dev/null 2>"$work/stderr")
  status=$?
  expected="PASS Corvane / linux"
  after=$(find "$work/tmp" -mindepth 1 | wc -l)
fi
out=${out%$'\r'}
[ "$status" = 0 ] && [ "$out" = "$expected" ] ||
  fail "self-test: exit $status, out '$out', stderr '$(cat "$work/stderr")'"
[ "$after" = "$before" ] || fail "self-test left files behind"
[ ! -e "$RM40_CONFIG" ] || fail "the self-test touched the user's document"

# A release laid out in the work folder: the service's copy, and a static root holding index.html
# and what the arguments name (file=bytes or link=target).
release() {
  local at=$1
  shift
  rm -rf "$at"
  mkdir -p "$at/runtime" "$at/app/ui"
  cp "$service" "$at/runtime/"
  local entry
  for entry in "$@"; do
    case $entry in
      *=*) printf '%s' "${entry#*=}" >"$at/app/ui/${entry%%=*}" ;;
      *'>'*) ln -s "${entry#*>}" "$at/app/ui/${entry%%>*}" ;;
    esac
  done
}
copy=$work/release/runtime/$(basename "$service")

# The self-test's failure: a release without its settings page. A non-zero exit, the reason on
# standard error, no PASS line.
release "$work/release"
service=$copy
out=$(run --self-test </dev/null 2>"$work/stderr")
status=$?
service=$1
[ "$status" -ne 0 ] || fail "self-test without the page: exit 0"
grep -q 'settings page is missing' "$work/stderr" ||
  fail "self-test without the page: stderr '$(cat "$work/stderr")'"
[[ "$out" != *PASS* ]] || fail "self-test without the page: wrote '$out'"

# GET of path from the service started last; sets got to "status body".
get() {
  local at=${url#http://127.0.0.1:}
  got=$(curl -s -o "$work/body" -w '%{http_code}' --max-time 20 "http://127.0.0.1:${at%%/*}$1")
  got="$got $(cat "$work/body" 2>/dev/null)"
}

# Links in the static root are followed, and one that leads outside the root is refused.
printf 'secret' >"$work/secret.html"
release "$work/release" index.html='<!doctype html>' 'inside.html>index.html' \
  "outside.html>$work/secret.html" "folder>$work"
service=$copy
start --shell
get /inside.html
[ "$got" = "200 <!doctype html>" ] || fail "link inside the root: '$got'"
get /outside.html
[ "$got" = "404 {}" ] || fail "link leading outside the root: '$got'"
get /folder/secret.html
[ "$got" = "404 {}" ] || fail "folder link leading outside the root: '$got'"
kill "$svc_pid" 2>/dev/null
wait "$svc_pid" 2>/dev/null
service=$1

[ "$failures" = 0 ] && echo "service CLI: all checks passed"
[ "$failures" = 0 ]
