#!/usr/bin/env bash
# The built Corvane-Windows.exe under Wine: first start, second start, repair, a release in use,
# hostile payloads in crafted copies of the executable, the self-test and two self-tests at once.
#   e2e.sh WINE_RUN LAUNCHER PROBE PAYLOAD_DIR FAKE_SERVICE
# Runs on a virtual display (the launcher's failures are message boxes, read by the probe).
set -u
wine_run=$1 launcher=$2 probe=$3 payload=$4 fake_service=$5
build=$(cd "$(dirname "$launcher")" && pwd)
export WINEPREFIX=${WINEPREFIX:-$build/wineprefix} RM40_SIMULATE=1
"$wine_run" "$probe" >/dev/null 2>&1  # creates the prefix when needed
local_dir="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local"
releases="$local_dir/Corvane/Releases"
digest=$(cat "$payload/payload.sha256")
release="$releases/${digest:0:16}"
work=$(mktemp -d "$build/launcher-e2e.XXXXXX")
trap 'rm -rf "$work"' EXIT
passed=0 failed=0

winpath() { local p; p=$(realpath -m "$1"); echo "Z:${p//\//\\}"; }
ok() { passed=$((passed + 1)); }
bad() { failed=$((failed + 1)); echo "FAIL: $*"; }
expect_eq() {  # what, actual, expected
  if [ "$2" == "$3" ]; then ok; else bad "$1: got [$2], want [$3]"; fi
}

# A run that should come up: waits for the window, closes it, gives the launcher's exit code.
run_up() {  # exe
  "$wine_run" "$1" --background & local pid=$!
  if ! "$wine_run" "$probe" close-window >/dev/null; then
    echo "no window; box: $("$wine_run" "$probe" message-box)"
  fi
  wait $pid
}
# A run that should fail: prints the text of its message box, gives its exit code.
run_box() {  # exe [argument], --background when none is given
  "$wine_run" "$1" "${2---background}" & local pid=$!
  "$wine_run" "$probe" message-box
  wait $pid
}
# Every manifest file under the folder has its digest.
intact() {  # folder
  python3 - "$1" "$payload/manifest.json" <<'PY'
import hashlib, json, sys
root, manifest = sys.argv[1], json.load(open(sys.argv[2]))
bad = [n for n, d in manifest.items()
       if hashlib.sha256(open(f"{root}/{n}", "rb").read()).hexdigest() != d]
sys.exit(1 if bad else 0)
PY
}
snapshot() { find "$releases" -printf '%P %i %s %T@\n' | sort; }
leftovers() { find "$releases" -mindepth 1 -maxdepth 1 -name '.*' -printf '%f\n' | sort | tr '\n' ' '; }

# --- First start, second start, repair -------------------------------------------------------
rm -rf "$local_dir/Corvane"
# The first start runs with Wine's file trace, which names every folder made and every move.
WINEDEBUG=+file WINEDLLOVERRIDES="mscoree,mshtml=" wine "$launcher" --background 2>"$work/trace" &
traced=$!
"$wine_run" "$probe" close-window >/dev/null
wait $traced
expect_eq "first start exit code" "$?" 0
expect_eq "first start makes one set-up folder" \
  "$(grep -cE 'trace:file:CreateDirectoryW L".*\\\\Releases\\\\\.setup-[0-9a-f]+"$' "$work/trace")" 1
moves=$(grep -E 'trace:file:MoveFileWithProgressW' "$work/trace" | grep -oE 'Releases\\\\[^"]+' | tr '\n' ' ')
expect_eq "first start renames once, set-up folder to release" \
  "$(sed -E 's/\.setup-[0-9a-f]+/.setup-X/' <<<"$moves")" "Releases\\\\.setup-X Releases\\\\${digest:0:16} "
expect_eq "first start leaves only the release" "$(ls -A "$releases")" "${digest:0:16}"
intact "$release" && ok || bad "first start: release not intact"

before=$(snapshot)
expect_eq "second start exit code" "$(run_up "$launcher"; echo $?)" 0
expect_eq "second start writes nothing" "$(snapshot)" "$before"

echo extra >"$release/app/notes.txt"
before=$(snapshot)
run_up "$launcher" >/dev/null
expect_eq "an extra file causes no reinstall" "$(snapshot)" "$before"

old_inode=$(stat -c %i "$release")
printf 'damaged' >>"$release/app/ui/index.html"
expect_eq "repair exit code" "$(run_up "$launcher"; echo $?)" 0
intact "$release" && ok || bad "repair: release not intact"
[ "$(stat -c %i "$release")" != "$old_inode" ] && ok || bad "repair: the release was not replaced"
[ ! -e "$release/app/notes.txt" ] && ok || bad "repair: the damaged release was kept"
expect_eq "repair leaves only the release" "$(ls -A "$releases")" "${digest:0:16}"

# --- The support log, shared by the launcher and the service it started -----------------------
log="$local_dir/Corvane/Logs/corvane.log"
log_has() {  # what, pattern
  grep -qE "$2" "$log" 2>/dev/null && ok || bad "log: no $1"
}
log_has "launcher start" 'corvane-windows\[[0-9]+\]: start: Corvane [0-9.]+ on win32$'
log_has "install" "corvane-windows\[[0-9]+\]: installed release ${digest:0:16}$"
log_has "repair" "corvane-windows\[[0-9]+\]: repaired release ${digest:0:16}$"
log_has "service start (RM40_LOG)" 'corvane-service\[[0-9]+\]: start: Corvane [0-9.]+ on win32$'
log_has "service stop" 'corvane-service\[[0-9]+\]: stop$'
log_has "service exit code" 'corvane-windows\[[0-9]+\]: service ended with exit code 0$'
log_has "launcher stop" 'corvane-windows\[[0-9]+\]: stop$'
if grep -qE '#[A-Za-z0-9_-]{43}|127\.0\.0\.1' "$log" 2>/dev/null; then bad "log: holds the page's URL"; else ok; fi

# --- A damaged release still in use ---------------------------------------------------------------
printf 'damaged' >>"$release/app/ui/index.html"
damaged=$(sha256sum "$release/app/ui/index.html")
coproc HOLD { "$wine_run" "$probe" hold "$(winpath "$release")"; }
read -r held <&"${HOLD[0]}"
expect_eq "the release is held" "$held" "held"
out=$(run_box "$launcher"; echo "exit $?")
case "$out" in
  "请先从任务栏退出 Corvane 后再打开："?*"exit 1") ok ;;
  *) bad "release in use: [$out]" ;;
esac
expect_eq "release in use stays as it was" "$(sha256sum "$release/app/ui/index.html")" "$damaged"
expect_eq "release in use leaves no temporaries" "$(leftovers)" ""
exec {HOLD[1]}>&-
wait "$HOLD_PID"
run_up "$launcher" >/dev/null
intact "$release" && ok || bad "after the release was let go it was not repaired"

# --- The self-test ---------------------------------------------------------------------------
# The service writes its lines in text mode.
out=$("$wine_run" "$launcher" --self-test 2>&1 | tr -d '\r'; echo "exit ${PIPESTATUS[0]}")
expect_eq "self-test" "$out" $'PASS Corvane / win32\nexit 0'
expect_eq "self-test removes its base" "$(ls -d "$local_dir"/Corvane-Test* 2>/dev/null)" ""

# A real self-test may finish before a second one has started on a loaded machine, so the running
# one is played by the probe, which holds the same mutex.
coproc TESTING { "$wine_run" "$probe" self-test-session; }
read -r held <&"${TESTING[0]}"
expect_eq "a self-test is running" "$held" "held"
out=$("$wine_run" "$launcher" --self-test 2>&1; echo "exit $?")
expect_eq "a second self-test at once" "$out" $'正在检查\nexit 1'
expect_eq "a second self-test makes no base" "$(ls -d "$local_dir"/Corvane-Test* 2>/dev/null)" ""
exec {TESTING[1]}>&-
wait "$TESTING_PID"

# --- Second starts hand over to the running copy ----------------------------------------------
"$wine_run" "$launcher" --background & running=$!
"$wine_run" "$probe" wait-window >/dev/null
expect_eq "second background start" "$("$wine_run" "$launcher" --background; echo $?)" 0
expect_eq "second normal start" "$("$wine_run" "$launcher"; echo $?)" 0
"$wine_run" "$probe" close-window >/dev/null
wait $running
expect_eq "the first copy ends normally" "$?" 0

# --- Second starts while the session is held and no window exists (yet) ----------------------
coproc SESSION { "$wine_run" "$probe" session never; }
read -r held <&"${SESSION[0]}"
expect_eq "the session is held" "$held" "held"
expect_eq "a second background start gives way at once" \
  "$(timeout 10 "$wine_run" "$launcher" --background; echo $?)" 0
began=$(date +%s%N)
out=$(run_box "$launcher" ""; echo "exit $?")
elapsed=$((($(date +%s%N) - began) / 1000000))
expect_eq "no window within the hand-over's tries" "$out" $'请稍等，Corvane 仍在启动中。\nexit 1'
[ "$elapsed" -ge 14500 ] && ok || bad "the hand-over gave up after $elapsed ms, before 150 x 100 ms"
exec {SESSION[1]}>&-
wait "$SESSION_PID"

coproc SESSION { "$wine_run" "$probe" session 12000; }
# The probe may have ended before its last line is read, and bash forgets its pipe and id then.
exec {session_out}<&"${SESSION[0]}"
session_pid=$SESSION_PID
read -r held <&"$session_out"
expect_eq "a second start finds a window that comes after 12 s" \
  "$(timeout 60 "$wine_run" "$launcher"; echo $?)" 0
read -r -t 60 shown <&"$session_out"
exec {session_out}<&-
expect_eq "the late window is told to show the settings" "$shown" "show-settings 0 0"
wait "$session_pid"

# --- Hostile payloads in crafted copies ------------------------------------------------------
# Each case: the real payload's files, then the hostile part last, so that files were already
# written when the extraction fails.
craft() {  # case -> writes $work/<case>.{zip,sha256,json}
  python3 - "$1" "$payload/payload.zip" "$work" "$payload/manifest.json" "$fake_service" <<'PY'
import hashlib, json, struct, sys, warnings, zipfile
warnings.simplefilter("ignore")  # the duplicate name is the point
case, source, work = sys.argv[1], sys.argv[2], sys.argv[3]
manifest = json.load(open(sys.argv[4]))
# Manifests that the fresh copy cannot match.
if case == "manifest-digest":
    manifest["app/ui/index.html"] = "0" * 64
if case == "manifest-folder":
    manifest["app/ui"] = "0" * 64
if case == "manifest-incomplete":
    del manifest["runtime/corvane-service.exe"]
json.dump(manifest, open(f"{work}/{case}.json", "w"))
src = zipfile.ZipFile(source)
out_path = f"{work}/{case}.zip"
out = zipfile.ZipFile(out_path, "w", zipfile.ZIP_DEFLATED)
for info in src.infolist():
    data = src.read(info)
    if case == "fake-service" and info.filename == "runtime/corvane-service.exe":
        data = open(sys.argv[5], "rb").read()
        manifest[info.filename] = hashlib.sha256(data).hexdigest()
        json.dump(manifest, open(f"{work}/{case}.json", "w"))
    out.writestr(info, data)
def entry(name, system=3, attr=0o600 << 16, data=b"x", kind=zipfile.ZIP_DEFLATED):
    info = zipfile.ZipInfo(name)
    info.create_system, info.external_attr, info.compress_type = system, attr, kind
    out.writestr(info, data)
hostile = {
    "folder": lambda: entry("app/extra/", attr=0o40755 << 16, data=b""),
    "unix-folder-mode": lambda: entry("app/extra", attr=0o40755 << 16, data=b""),
    "unix-link": lambda: entry("app/link", attr=0o120777 << 16, data=b"/etc/passwd"),
    "fat-folder": lambda: entry("app/extra", system=0, attr=0x10, data=b""),
    "ntfs-folder": lambda: entry("app/extra", system=11, attr=0x10, data=b""),
    "absolute": lambda: entry("/evil.txt"),
    "dotdot": lambda: entry("app/../../evil.txt"),
    "backslash": lambda: entry("app\\evil.txt"),
    "colon": lambda: entry("app/evil.txt:stream"),
    "device": lambda: entry("app/NUL"),
    "device-extension": lambda: entry("app/com1.txt"),
    "duplicate": lambda: entry("app/ui/index.html"),
    "case": lambda: entry("APP/UI/Index.HTML"),
    "crc": lambda: entry("app/zz-crc.txt", data=b"A" * 64, kind=zipfile.ZIP_STORED),
}
hostile.get(case, lambda: None)()
out.close()
data = bytearray(open(out_path, "rb").read())
if case == "crc":
    # Change one byte of the stored content; the recorded CRC-32 no longer fits.
    info = zipfile.ZipFile(out_path).getinfo("app/zz-crc.txt")
    name_len, extra_len = struct.unpack_from("<HH", data, info.header_offset + 26)
    data[info.header_offset + 30 + name_len + extra_len] ^= 1
    open(out_path, "wb").write(data)
digest = hashlib.sha256(data).hexdigest()
if case == "digest":
    digest = ("0" if digest[0] != "0" else "1") + digest[1:]
open(f"{work}/{case}.sha256", "w").write(digest)
PY
}
for case in folder unix-folder-mode unix-link fat-folder ntfs-folder absolute dotdot backslash \
            colon device device-extension duplicate case crc digest manifest-digest manifest-folder \
            manifest-incomplete; do
  craft "$case" || { bad "$case: cannot craft"; continue; }
  exe="$work/$case.exe"
  "$wine_run" "$probe" repack "$(winpath "$launcher")" "$(winpath "$exe")" \
    "$(winpath "$work/$case.zip")" "$(winpath "$work/$case.json")" \
    "$(winpath "$work/$case.sha256")" || { bad "$case: cannot repack"; continue; }
  rm -rf "$local_dir/Corvane"
  out=$(run_box "$exe"; echo "exit $?")
  case "$case" in
    duplicate | case) want="exists" ;;   # the second file cannot be created exclusively
    crc) want="CRC" ;;
    digest) want="内置更新包校验失败，请重新下载" ;;
    manifest-digest) want="助手文件校验失败：app/ui/index.html" ;;
    manifest-folder) want="助手文件类型异常：app/ui" ;;
    manifest-incomplete) want="助手文件清单不完整" ;;
    *) want="内置更新包文件名无效" ;;
  esac
  case "$out" in
    *"$want"*"exit 1") ok ;;
    *) bad "$case: [$out], want [$want] and exit 1" ;;
  esac
  expect_eq "$case leaves nothing installed" "$(ls -A "$releases" 2>/dev/null)" ""
done

# --- The service ends while the launcher runs: silently after a clean exit, else with a message,
# and the launcher's own exit code is 0 either way. The service here is the fake one, which ends
# right after its address.
craft fake-service
exe="$work/fake-service.exe"
"$wine_run" "$probe" repack "$(winpath "$launcher")" "$(winpath "$exe")" \
  "$(winpath "$work/fake-service.zip")" "$(winpath "$work/fake-service.json")" \
  "$(winpath "$work/fake-service.sha256")"
rm -rf "$local_dir/Corvane"
out=$(CORVANE_FAKE_EXIT=0 timeout 60 "$wine_run" "$exe" --background; echo "exit $?")
expect_eq "a service that ends cleanly ends the launcher silently" "$out" "exit 0"
CORVANE_FAKE_EXIT=3 "$wine_run" "$exe" --background & running=$!
expect_eq "a service that fails is reported" "$("$wine_run" "$probe" message-box)" \
  "后台服务已退出。请重新打开 Corvane。"
wait $running
expect_eq "after a failed service the launcher ends normally" "$?" 0

# How the service is started: the fake records its command line, its parent and its folder, and
# writes to its standard error, which must not reach the launcher's.
fake_release="C:\\users\\$(id -un)\\AppData\\Local\\Corvane\\Releases\\$(head -c16 "$work/fake-service.sha256")"
record="$work/record.txt"
CORVANE_FAKE_RECORD="$(winpath "$record")" timeout 60 "$wine_run" "$exe" --background \
  2>"$work/launcher-stderr.txt"
field() { sed -n "s/^$1 //p" "$record" | tr -d '\r'; }
parent=$(field parent)
[[ "$parent" =~ ^[1-9][0-9]*$ ]] && ok || bad "the service's parent: [$parent]"
expect_eq "the service's command line, with the launcher's id in decimal" "$(field line)" \
  "\"$fake_release\\runtime\\corvane-service.exe\" --shell --parent $parent"
expect_eq "the service's working folder" "$(field directory)" "$fake_release"
if grep -q "the fake service's standard error" "$work/launcher-stderr.txt"; then
  bad "the service's standard error reached the launcher's"
else
  ok
fi

# --- Removing Corvane without asking: what stays is named on standard error -----------------------
run_up "$launcher" >/dev/null
# A session that is never given up (no window to ask): after a minute nothing has been removed.
coproc SESSION { "$wine_run" "$probe" session never; }
read -r held <&"${SESSION[0]}"
out=$("$wine_run" "$launcher" --uninstall --yes 2>&1 >/dev/null; echo "exit $?")
expect_eq "uninstall while the session stays held" "$out" \
  $'Corvane 仍在运行，无法移除。请先从任务栏退出 Corvane 后再试。\nexit 1'
intact "$release" && ok || bad "an uninstall that could not end the running copy removed files"
exec {SESSION[1]}>&-
wait "$SESSION_PID"
mkdir -p "$local_dir/Corvane/Browser/Default"  # as the page's browser makes it
coproc HOLD { "$wine_run" "$probe" hold "$(winpath "$release")"; }
read -r held <&"${HOLD[0]}"
out=$("$wine_run" "$launcher" --uninstall --yes 2>&1 >/dev/null; echo "exit $?")
case "$out" in
  "无法移除 "*"${digest:0:16}："?*"exit 1") ok ;;
  *) bad "uninstall with a release held: [$out]" ;;
esac
[ -d "$release" ] && ok || bad "the held release is gone"
[ ! -e "$local_dir/Corvane/Browser" ] && ok || bad "the browser profile stayed beside the held release"
exec {HOLD[1]}>&-
wait "$HOLD_PID"
expect_eq "uninstall once the release is let go" \
  "$("$wine_run" "$launcher" --uninstall --yes 2>&1; echo "exit $?")" "exit 0"
expect_eq "uninstall leaves no Corvane folder" "$(ls -d "$local_dir/Corvane" 2>/dev/null)" ""

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
