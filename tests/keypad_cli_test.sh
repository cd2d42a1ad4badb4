#!/bin/sh
# corvane-keypad as a user meets it on a machine without a keypad: usage errors exit 2 with the
# usage text, keypad failures exit 1 with the service's own sentence.
cli=$1
failed=0
check() {  # expected-exit expected-text args...
  want=$1 text=$2
  shift 2
  out=$("$cli" "$@" 2>&1)
  got=$?
  if [ "$got" -ne "$want" ] || ! printf '%s' "$out" | grep -qF -- "$text"; then
    echo "FAIL: corvane-keypad $*: exit $got, output: $out"
    failed=1
  fi
}
check 2 "usage: corvane-keypad" bogus
check 2 "usage: corvane-keypad"
check 2 "not a mask: 99999999999999999999999" watch 99999999999999999999999
check 2 "usage: corvane-keypad" watch nowhere,top1
check 1 "RM40 助手仅支持 Windows 和 macOS。" --platform linux status
check 1 "请接入 Corvane 数据线或原配接收器。使用蓝牙时请在设置里选择蓝牙。" status
check 1 "请接入 Corvane 数据线或原配接收器。使用蓝牙时请在设置里选择蓝牙。" layout
exit $failed
