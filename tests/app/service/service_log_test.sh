#!/usr/bin/env bash
# The built service's support log over a full run: start, page requests, commands, simulated
# presses and a keypad failure, stop. The log holds the start and stop lines and the failure,
# and never the token, the page's URL or what the requests carried. A service without RM40_LOG
# writes nothing but the layout document, and one whose log cannot be written works as usual.
# Usage: service_log_test.sh <service>
set -u
service=$1
failures=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LC_ALL=C RM40_SIMULATE=1

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Starts the service in folder $1 with RM40_LOG=$2 (none when empty); sets url, port, token.
start() {
  export RM40_CONFIG="$1/layouts.json"
  if [ -n "$2" ]; then export RM40_LOG=$2; else unset RM40_LOG; fi
  coproc SVC { exec "$service" --shell --parent $$ 2>"$work/stderr"; }
  svc_pid=$SVC_PID
  svc_in=${SVC[1]}
  url=
  read -r -t 60 -u "${SVC[0]}" url || true
  port=${url#http://127.0.0.1:}
  port=${port%%/*}
  token=${url#*#}
}

# Closes the service's input and waits for it; sets code.
stop() {
  exec {svc_in}>&-
  wait "$svc_pid"
  code=$?
}

# method path [body]: the reply's status code.
request() {
  local body=${3:-} reply
  exec {conn}<>"/dev/tcp/127.0.0.1/$port" || return
  printf '%s %s HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nX-Corvane-Token: %s\r\n' "$1" "$2" "$port" "$token" >&$conn
  printf 'Content-Type: application/json\r\nContent-Length: %s\r\nConnection: close\r\n\r\n%s' \
    "${#body}" "$body" >&$conn
  reply=$(cat <&$conn)
  exec {conn}<&-
  reply=${reply#HTTP/1.1 }
  echo "${reply%% *}"
}

expect() {  # status method path [body]
  local got
  got=$(request "$2" "$3" "${4:-}")
  [ "$got" = "$1" ] || fail "$2 $3 ${4:-}: status $got, not $1"
}

# --- A full run with a log ---------------------------------------------------------------------
mkdir -p "$work/run/logs"
log="$work/run/logs/corvane.log"
start "$work/run" "$log"
[ -n "$token" ] || fail "no URL line"
expect 200 GET /
expect 200 GET /index.html
expect 200 GET /api/state
expect 200 POST /api/bind '{"app":"office","key":"top1","action":"key:Primary+Shift+K"}'
expect 200 POST /api/bind '{"app":"chatgpt","key":"top2","action":"new_chat"}'
expect 200 POST /api/alias '{"app":"chatgpt","name":"SecretWindowTitle.exe"}'
expect 200 POST /api/simulate '{"profile":"chatgpt"}'
expect 200 POST /api/simulate '{"key":"top2"}'
expect 200 POST /api/simulate '{"key":"cw"}'
# The keypad goes away: the loop fails, backs off and tries again.
expect 200 POST /api/simulate '{"connected":false}'
sleep 3
expect 200 POST /api/simulate '{"connected":true}'
expect 400 POST /api/bind '{"app":"office","key":"nokey","action":"stop"}'
expect 400 POST /api/state '{}'
sleep 2
stop
[ "$code" = 0 ] || fail "full run: exit $code"

if [ ! -s "$log" ]; then
  fail "no log written"
else
  line_rule='^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} [+-][0-9]{4} corvane-service\[[0-9]+\]: '
  bad=$(grep -cvE "$line_rule" "$log")
  [ "$bad" = 0 ] || fail "$bad lines not of the log's form"
  head -n1 "$log" | grep -qE "$line_rule"'start: Corvane [0-9.]+ on linux$' || fail "no start line first"
  tail -n1 "$log" | grep -qE "$line_rule"'stop$' || fail "no stop line last"
  grep -q 'keypad: back-off' "$log" || fail "no back-off line"
  grep -q 'error: ' "$log" || fail "no failure text"
  for secret in "$token" "$url" "127.0.0.1" "Primary+Shift+K" "SecretWindowTitle" "new_chat"; do
    if grep -qF -- "$secret" "$log"; then fail "the log holds '$secret'"; fi
  done
fi
echo "full run: $(wc -l <"$log") log lines"

# --- Without RM40_LOG: the layout document and nothing else ------------------------------------
mkdir -p "$work/quiet"
start "$work/quiet" ""
expect 200 POST /api/bind '{"app":"office","key":"top1","action":"key:Primary+Shift+K"}'
stop
[ "$code" = 0 ] || fail "without a log: exit $code"
left=$(cd "$work/quiet" && ls -A)
[ "$left" = "layouts.json" ] || fail "without a log the service left: $left"

# --- A log that cannot be written changes nothing else -----------------------------------------
echo kept >"$work/not-a-folder"
for unwritable in "$work/not-a-folder/corvane.log" /dev/full; do
  [ -e /dev/full ] || [ "$unwritable" != /dev/full ] || continue
  rm -rf "$work/stuck" && mkdir -p "$work/stuck"
  start "$work/stuck" "$unwritable"
  [ -n "$token" ] || fail "$unwritable: no URL line"
  expect 200 POST /api/bind '{"app":"office","key":"top1","action":"key:Primary+Shift+K"}'
  expect 200 GET /api/state
  stop
  [ "$code" = 0 ] || fail "$unwritable: exit $code"
  grep -q 'Primary+Shift+K' "$work/stuck/layouts.json" || fail "$unwritable: the binding was not stored"
  [ -s "$work/stderr" ] && fail "$unwritable: the service complained: $(cat "$work/stderr")"
  [ "$(cat "$work/not-a-folder")" = kept ] || fail "$unwritable: the file in the way changed"
done


[ "$failures" = 0 ] && echo "service log: all checks passed"
[ "$failures" = 0 ]
