#!/usr/bin/env bash
# scripts/run from the outside, in a copy of the tree whose set-up is empty and whose cmake only
# records what it is asked: it builds the service and the staged page and nothing else (not the
# tests), runs the built service with a log file of its own, prints the page's address, and
# stops the service cleanly when it is told to stop.
# Usage: run_script_test.sh <source folder> <built corvane-service>
set -u
source_dir=$1
service=$2
failures=0
work=$(mktemp -d)
trap 'kill "$run_pid" 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

tree=$work/tree
mkdir -p "$tree/scripts" "$tree/build/linux/runtime" "$work/bin" "$work/home"
cp "$source_dir/scripts/run" "$tree/scripts/run"
printf '#!/bin/sh\nexit 0\n' >"$tree/scripts/setup"
chmod +x "$tree/scripts/setup"
printf '#!/bin/sh\necho "$*" >>"%s"\n' "$work/cmake.calls" >"$work/bin/cmake"
chmod +x "$work/bin/cmake"
ln -s "$(cd "$(dirname "$service")" && pwd)/$(basename "$service")" "$tree/build/linux/runtime/corvane-service"

env -u DISPLAY -u WAYLAND_DISPLAY -u RM40_LOG PATH="$work/bin:$PATH" HOME="$work/home" \
  RM40_CONFIG="$work/layouts.json" "$tree/scripts/run" >"$work/out" 2>&1 &
run_pid=$!
for _ in $(seq 600); do
  grep -q '^Press Ctrl+C' "$work/out" && break
  kill -0 "$run_pid" 2>/dev/null || break
  sleep 0.1
done
grep -q '^Corvane settings page (simulation mode): http://127\.0\.0\.1:' "$work/out" ||
  fail "no address printed: $(cat "$work/out")"
# Ctrl+C reaches the script as SIGINT from a terminal; in the background bash ignores that, so
# the same handler is reached through SIGTERM.
kill -TERM "$run_pid"
wait "$run_pid"
code=$?
[ "$code" = 0 ] || fail "exit $code: $(cat "$work/out")"
grep -q '^run: service stopped (exit 0)$' "$work/out" || fail "no clean stop: $(cat "$work/out")"

builds=$(grep -- '--build' "$work/cmake.calls")
[ "$(echo "$builds" | wc -l)" = 1 ] || fail "built more than once: $builds"
targets=$(echo "$builds" | sed -n 's/.*--target //p')
[ "$targets" = "corvane-service corvane_ui" ] || fail "built '$builds', not only the service and the page"

log=$tree/build/linux/logs/corvane.log
grep -q 'corvane-service\[[0-9]*\]: start: Corvane ' "$log" 2>/dev/null || fail "no start line in $log"
grep -q 'corvane-service\[[0-9]*\]: stop$' "$log" 2>/dev/null || fail "no stop line in $log"
grep -q "^Support log: $log\$" "$work/out" || fail "the log's place was not printed"

[ "$failures" = 0 ] && echo "scripts/run: all checks passed"
[ "$failures" = 0 ]
