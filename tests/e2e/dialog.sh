#!/usr/bin/env bash
# The installer's real dialog under Xvfb: the texts read back from the live windows through a
# small Win32 helper (dlgprobe.c), keys typed with xdotool, one screenshot as proof that the
# window renders with its Japanese texts; then a large patch, made here, whose run the dialog
# shows while it stays alive, and which Exit stops with the game unchanged.
#
#   tests/e2e/dialog.sh BUILD-DIR      (a MinGW-w64 build with patch-stub and navik built)
set -uo pipefail
build=$(cd "${1:?usage: dialog.sh BUILD-DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$build"
fi
source_dir=$(cd "$here/../.." && pwd)
export LC_ALL=C.UTF-8
export WINEPREFIX=$build/e2e-wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=$(command -v wine64 || command -v wine)
key='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\ネムリカ'
work=$build/e2e-dialog
game=$WINEPREFIX/drive_c/Games/ネムリカ
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() { if [ "$2" = "$3" ]; then echo "ok: $1"; else fail "$1: expected [$2], got [$3]"; fi; }

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  "$wine" wineboot --init >/dev/null 2>&1
  wineserver -w
fi
rm -rf "$work" && mkdir -p "$work"
x86_64-w64-mingw32-gcc -municode -O1 -o "$work/dlgprobe.exe" "$here/dlgprobe.c" || exit 1
"$wine" "$build/tools/navik.exe" installer "$here/sample.nvk" -o "$work/patch.exe" --stub "$build/app/patch-stub.exe" \
  >/dev/null 2>&1 || exit 1
rm -rf "$game" && mkdir -p "$(dirname "$game")" && cp -r "$source_dir/sample/game" "$game"
# A Japanese Windows has the dialogs' font; here IPA's proportional Gothic (fonts-ipafont-gothic)
# stands in for it, so the texts render as glyphs, not boxes.
"$wine" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'ＭＳ Ｐゴシック' /t REG_SZ /d 'IPAPGothic' /f >/dev/null 2>&1
"$wine" reg delete "$key" /f /reg:32 >/dev/null 2>&1
"$wine" reg add "$key" /v InstallLocation /t REG_SZ /d 'C:\Games\ネムリカ' /f /reg:32 >/dev/null 2>&1

probe() { "$wine" "$work/dlgprobe.exe" "$@" 2>/dev/null | tr -d '\r'; }
text_of() { awk -F'\t' -v id="$1" '$1 == id {print $2}'; }
# Types `keys` into the window titled `title` (X focus moved to it first).
type_into() {
  local xid
  xid=$(probe hwnd "$1")
  xdotool windowfocus --sync "$xid" 2>/dev/null || xdotool windowfocus "$xid"
  sleep 0.3
  xdotool key --clearmodifiers "$2"
}
no_fields() { # the texts hold no unreplaced field
  if grep -qE '%(APP|VER|YEAR|BLAND)%' <<<"$2"; then fail "$1 shows a field: $2"; else echo "ok: $1 has no fields left"; fi
}

echo "== the main dialog, the About box, Escape"
"$wine" "$work/patch.exe" &
pid=$!
main=$(probe list ネムリカ)
check "caption" "ネムリカ" "$(text_of caption <<<"$main")"
check "group box" "ネムリカ - 修正プログラム 1.01" "$(text_of 1000 <<<"$main")"
check "message" "開始ボタンを押すと「ネムリカ」修正プログラムを適用します。" "$(text_of 1001 <<<"$main")"
check "Start" "開始" "$(text_of 1 <<<"$main")"
check "Exit" "終了" "$(text_of 2 <<<"$main")"
no_fields "main dialog" "$main"

sleep 1
import -window root "$work/dialog.png"
colours=$(identify -format '%k' "$work/dialog.png" 2>/dev/null || echo 0)
if [ "${colours:-0}" -gt 8 ]; then echo "ok: the screenshot shows the window ($colours colours)"; else fail "blank screenshot"; fi

for command in 16 19; do
  probe syscommand ネムリカ "$command" >/dev/null
  about=$(probe list ネムリカパッチのバージョン)
  check "About caption (command $command)" "ネムリカパッチのバージョン" "$(text_of caption <<<"$about")"
  check "About version" "ネムリカ version 1.01" "$(text_of 1002 <<<"$about")"
  [ -n "$(text_of 1003 <<<"$about")" ] || fail "About notice line is empty"
  no_fields "About box" "$about"
  type_into ネムリカパッチのバージョン Escape
  probe gone ネムリカパッチのバージョン >/dev/null || fail "Escape did not close the About box"
done

type_into ネムリカ Escape
probe gone ネムリカ >/dev/null || fail "Escape did not end the dialog"
wait "$pid"
cmp -s "$source_dir/sample/game/readme.txt" "$game/readme.txt" || fail "Escape changed files"

echo "== Enter runs Start"
"$wine" "$work/patch.exe" &
pid=$!
probe list ネムリカ >/dev/null
type_into ネムリカ Return
box=$(probe list patch)
grep -q "パッチを適用しました。" <<<"$box" || fail "result box: $box"
echo "ok: the result box shows パッチを適用しました。"
type_into patch Return
probe gone ネムリカ >/dev/null || fail "the dialog did not end after the result"
wait "$pid"
cmp -s "$source_dir/sample/patch/readme.txt" "$game/readme.txt" || fail "Start did not patch"

echo "== a large patch: the dialog answers during the run, Exit while staging changes nothing"
big=$work/big
mkdir -p "$big/patch"
# Incompressible and enciphered with BSHF, whose decoding takes seconds for a few megabytes:
# the run lasts long enough to be watched on any machine. The largest file comes first in name
# order: the staging of that first file is what Exit interrupts.
head -c $((8 << 20)) /dev/urandom >"$big/patch/a-large.bin"
for i in 1 2 3 4; do head -c $((1 << 20)) /dev/urandom >"$big/patch/b$i.bin"; done
"$wine" "$build/tools/navik.exe" pack "$big/patch" -o "$big/large.nvk" --encode bshf >/dev/null 2>&1 ||
  fail "packing the large patch"
"$wine" "$build/tools/navik.exe" installer "$big/large.nvk" -o "$big/patch.exe" --stub "$build/app/patch-stub.exe" \
  >/dev/null 2>&1 || fail "making the large installer"
rm -rf "$game" && cp -r "$source_dir/sample/game" "$game" && cp -r "$game" "$big/before"
"$wine" "$big/patch.exe" &
pid=$!
run=$(probe run ネムリカ)
wait "$pid"
field() { awk -F'\t' -v name="$1" '$1 == name {print $2}' <<<"$run"; }
progress=$(grep -c '^progress' <<<"$run")
if [ "$progress" -ge 3 ]; then echo "ok: control 1001 showed $progress progress texts"; else fail "progress texts: $run"; fi
grep '^progress' <<<"$run" | grep -v 'ファイル、' && fail "a progress text without the counts"
grep -q $'^progress\t0 / 5 ファイル、.* MB |a-large.bin$' <<<"$run" ||
  fail "no progress of the first file: $run"
check "Exit pressed while staging" "pressed" "$(field exit)"
check "the dialog answered every time" "0" "$(field unanswered)"
check "Start disabled during the run" "0" "$(field startEnabled)"
check "no repaint left undone" "0" "$(field stale)"
[ "$(field repainted)" -gt 0 ] && echo "ok: the dialog repainted $(field repainted) times" || fail "no repaint"
check "the dialog moved" "1" "$(field moved)"
check "the dialog ended without a message box" "1" "$(field ended)"
if diff -r "$big/before" "$game" >/dev/null; then echo "ok: the game is unchanged"; else fail "Exit changed the game: $(diff -r "$big/before" "$game" | head -5)"; fi

echo "== /S: the same progress in the /LOG file, at most once a second"
rm -f "$WINEPREFIX/drive_c/large.log"
began=$(date +%s%N)
"$wine" "$big/patch.exe" /S '/LOG=C:\large.log' '/D=C:\Games\ネムリカ' >/dev/null 2>&1
code=$?
elapsed=$((($(date +%s%N) - began) / 1000000))
log=$(tr -d '\r' <"$WINEPREFIX/drive_c/large.log" 2>/dev/null)
check "exit code" "0" "$code"
check "the log's last line" "パッチを適用しました。" "$(tail -n 1 <<<"$log")"
lines=$(grep -c ' ファイル、' <<<"$log")
if [ "$lines" -ge 2 ] && [ "$lines" -le $((elapsed / 1000 + 1)) ]; then
  echo "ok: $lines progress lines in $elapsed ms"
else
  fail "$lines progress lines in $elapsed ms: $log"
fi
cmp -s "$big/patch/a-large.bin" "$game/a-large.bin" || fail "/S did not patch"

"$wine" reg delete "$key" /f /reg:32 >/dev/null 2>&1
wineserver -k 2>/dev/null
if ((failures)); then echo "$failures failure(s)"; exit 1; fi
echo "all passed"
