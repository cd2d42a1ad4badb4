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
# Numbers are decimal or 0x hexadecimal (08 is eight, not a bad octal number), and a mask with a
# bit of no control is refused before connecting.
check 1 "请接入 Corvane 数据线或原配接收器。" watch 08
check 1 "请接入 Corvane 数据线或原配接收器。" watch 0x74BFFF
check 2 "not a mask: 0x4000" watch 0x4000
check 2 "not a mask: 8388608" watch 8388608
for bad in 0x 0x-1 0b1 0o7 1e3 -1 "1 " "$(printf 'top1,\377')"; do
  check 2 "not a mask: $bad" watch "$bad"
done
# The seconds are a finite positive number.
check 1 "请接入 Corvane 数据线或原配接收器。" watch top1 2.5
for bad in inf 1e999 nan 0 -1 ""; do
  check 2 "not a number of seconds: $bad" watch top1 "$bad"
done
check 1 "RM40 助手仅支持 Windows 和 macOS。" --platform linux status
check 1 "请接入 Corvane 数据线或原配接收器。使用蓝牙时请在设置里选择蓝牙。" status
check 1 "请接入 Corvane 数据线或原配接收器。使用蓝牙时请在设置里选择蓝牙。" layout
exit $failed
