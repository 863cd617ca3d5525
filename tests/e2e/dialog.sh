#!/usr/bin/env bash
# The installer's real dialog under Xvfb: the texts, places, sizes and focus read back from the
# live windows through a small Win32 helper (dlgprobe.c), keys typed with xdotool, and the
# windows' pictures taken with ImageMagick's `import`; then a large patch, made here, whose run
# the dialog shows from its first check on while it stays alive, and which Exit stops, while the
# patch data is checked and while files are staged, with the game unchanged.
#
#   tests/e2e/dialog.sh BUILD-DIR      (a MinGW-w64 build with patch-stub and navik built)
#
# The pictures go to $QAR_SCREENSHOTS when it names a directory (scripts/screenshots), else
# beside the test's other files.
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
shots=${QAR_SCREENSHOTS:-$work}
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() { if [ "$2" = "$3" ]; then echo "ok: $1"; else fail "$1: expected [$2], got [$3]"; fi; }

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  "$wine" wineboot --init >/dev/null 2>&1
  wineserver -w
fi
rm -rf "$work" && mkdir -p "$work" "$shots"
x86_64-w64-mingw32-gcc -municode -O1 -o "$work/dlgprobe.exe" "$here/dlgprobe.c" -lgdi32 || exit 1
"$wine" "$build/tools/navik.exe" installer "$here/sample.nvk" -o "$work/patch.exe" --stub "$build/app/patch-stub.exe" \
  >/dev/null 2>&1 || exit 1
rm -rf "$game" && mkdir -p "$(dirname "$game")" && cp -r "$source_dir/sample/game" "$game"
"$wine" reg delete "$key" /f /reg:32 >/dev/null 2>&1
"$wine" reg add "$key" /v InstallLocation /t REG_SZ /d 'C:\Games\ネムリカ' /f /reg:32 >/dev/null 2>&1

probe() { "$wine" "$work/dlgprobe.exe" "$@" 2>/dev/null | tr -d '\r'; }
text_of() { awk -F'\t' -v id="$1" '$1 == id {print $2}'; }
value_of() { awk -F'\t' -v name="$1" '$1 == name {print $2}'; }
# Types `keys` into the window `title` (X focus moved to it first).
type_into() {
  local xid
  xid=$(probe hwnd "$1")
  xdotool windowfocus --sync "$xid" 2>/dev/null || xdotool windowfocus "$xid"
  sleep 0.3
  xdotool key --clearmodifiers "$2"
}
# Waits for the program `pid` to end (at most 60 s); one still running is a failure, and ended.
end_of() {
  for _ in $(seq 1 600); do
    kill -0 "$1" 2>/dev/null || { wait "$1"; return; }
    sleep 0.1
  done
  fail "the installer did not end"
  wineserver -k 2>/dev/null
  wait "$1"
}
no_fields() { # the texts hold no unreplaced field
  if grep -qE '%(APP|VER|YEAR|BLAND)%' <<<"$2"; then fail "$1 shows a field: $2"; else echo "ok: $1 has no fields left"; fi
}
# The picture of the window `title`, as `name`.png.
picture() {
  if import -window "$(probe hwnd "$2")" "$shots/$1.png" 2>/dev/null; then echo "ok: picture $1.png"; else fail "picture $1.png"; fi
}
# centred NAME OUTER-LEFT OUTER-TOP OUTER-RIGHT OUTER-BOTTOM INNER-LEFT INNER-TOP INNER-RIGHT INNER-BOTTOM
centred() {
  local dx=$((($2 + $4) - ($6 + $8))) dy=$((($3 + $5) - ($7 + $9)))
  if [ "${dx#-}" -le 2 ] && [ "${dy#-}" -le 2 ]; then echo "ok: $1 is centred"; else fail "$1 is not centred: $6 $7 $8 $9 in $2 $3 $4 $5"; fi
}

echo "== Wine's own parts in a Japanese font"
# A Japanese Windows has the dialogs' font and a Japanese font for its own parts (title bars,
# menus, message boxes); here IPA's proportional Gothic (fonts-ipafont-gothic) stands in for
# both, so that every text renders as glyphs, not boxes.
for face in 'ＭＳ Ｐゴシック' 'MS UI Gothic'; do
  "$wine" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$face" /t REG_SZ /d 'IPAPGothic' /f >/dev/null 2>&1
done
# Without a window manager on the display Wine draws the title bars itself, as Windows does, with
# the symbols of their buttons from the font that Windows keeps for them.
"$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N /f >/dev/null 2>&1
for marlett in /usr/share/wine/fonts/marlett.ttf /usr/lib/wine/fonts/marlett.ttf; do
  [ -f "$marlett" ] && cp "$marlett" "$WINEPREFIX/drive_c/windows/Fonts/" && break
done
probe uifont 'MS UI Gothic' >/dev/null || fail "setting the system's fonts"
glyphs=$(probe uiglyphs 'ネムリカパッチのバージョン情報を適用しました。')
for part in caption menu message; do
  check "the $part font has every glyph of the texts" "0" "$(awk -F'\t' -v p="$part" '$1 == p {print $3}' <<<"$glyphs")"
done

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
place=$(probe place ネムリカ)
# shellcheck disable=SC2046
centred "the dialog on the screen" $(value_of work <<<"$place") $(value_of window <<<"$place")

sleep 1
picture dialog ネムリカ

for command in 16 19; do
  probe syscommand ネムリカ "$command" >/dev/null
  about=$(probe list ネムリカパッチのバージョン)
  check "About caption (command $command)" "ネムリカパッチのバージョン" "$(text_of caption <<<"$about")"
  check "About version" "ネムリカ version 1.01" "$(text_of 1002 <<<"$about")"
  check "About notice" "Copyright (C) 2026 ネムリカ制作委員会" "$(text_of 1003 <<<"$about")"
  no_fields "About box" "$about"
  if [ "$command" = 16 ]; then
    place=$(probe place ネムリカパッチのバージョン)
    # shellcheck disable=SC2046
    centred "the About box on its owner" $(value_of ownerwindow <<<"$place") $(value_of window <<<"$place")
    about_top=$(value_of window <<<"$place" | cut -d' ' -f2)
    owner_client=$(value_of ownerclient-top <<<"$place")
    if [ "$about_top" -ge "$owner_client" ]; then echo "ok: the About box leaves the dialog's caption in view"; else
      fail "the About box covers the dialog's caption: its top $about_top, the dialog's client area from $owner_client"
    fi
    fits=$(probe fits ネムリカパッチのバージョン 1003 9 'ＭＳ Ｐゴシック')
    width=$(value_of width <<<"$fits")
    needed=$(awk -F'\t' '{print $4}' <<<"$fits")
    if [ "${width:-0}" -ge "${needed:-1}" ]; then echo "ok: the notice fits its control ($needed of $width px)"; else
      fail "the notice needs $needed px in a $width px control"
    fi
    sleep 0.5
    picture dialog-about ネムリカパッチのバージョン
  fi
  type_into ネムリカパッチのバージョン Escape
  probe gone ネムリカパッチのバージョン >/dev/null || fail "Escape did not close the About box"
done

type_into ネムリカ Escape
probe gone ネムリカ >/dev/null || fail "Escape did not end the dialog"
end_of "$pid"
cmp -s "$source_dir/sample/game/readme.txt" "$game/readme.txt" || fail "Escape changed files"

echo "== Enter runs Start"
"$wine" "$work/patch.exe" &
pid=$!
probe list ネムリカ >/dev/null
type_into ネムリカ Return
box=$(probe list box:ネムリカ)
check "the result box's caption is the game's title" "ネムリカ" "$(text_of caption <<<"$box")"
if grep -q "パッチを適用しました。" <<<"$box"; then echo "ok: the result box shows パッチを適用しました。"; else fail "result box: $box"; fi
type_into box:ネムリカ Return
probe gone ネムリカ >/dev/null || fail "the dialog did not end after the result"
end_of "$pid"
cmp -s "$source_dir/sample/patch/readme.txt" "$game/readme.txt" || fail "Start did not patch"

echo "== a large patch: the check shown from its start, the final count, the focus on Exit"
big=$work/big
mkdir -p "$big/patch/data"
# Incompressible and enciphered with BSHF, whose decoding takes seconds for a few megabytes:
# the run lasts long enough to be watched on any machine. The largest file comes first in name
# order: the staging of that first file is what Exit interrupts. The many small files, which the
# game has already, make the check of the game's files long enough to be seen.
head -c $((8 << 20)) /dev/urandom >"$big/patch/a-large.bin"
for i in 1 2 3 4; do head -c $((1 << 20)) /dev/urandom >"$big/patch/b$i.bin"; done
for i in $(seq 1000 1999); do echo "$i" >"$big/patch/data/$i.txt"; done
files=$(find "$big/patch" -type f | wc -l)
"$wine" "$build/tools/navik.exe" pack "$big/patch" -o "$big/large.nvk" --encode bshf >/dev/null 2>&1 ||
  fail "packing the large patch"
"$wine" "$build/tools/navik.exe" installer "$big/large.nvk" -o "$big/patch.exe" --stub "$build/app/patch-stub.exe" \
  >/dev/null 2>&1 || fail "making the large installer"
rm -rf "$game" && cp -r "$source_dir/sample/game" "$game" && cp -r "$big/patch/data/." "$game/data/" &&
  cp -r "$game" "$big/before"

# The probe's lines arrive as the run goes; the pictures are taken as the texts they show appear.
"$wine" "$big/patch.exe" &
pid=$!
probe run ネムリカ >"$big/run.txt" &
watcher=$!
checking='' staging=''
for _ in $(seq 1 1200); do
  # One reading of the lines for both questions: the probe writes on meanwhile, and a check that
  # ends between two readings would otherwise show the staging to the second while the first
  # had seen nothing yet.
  told=$(cat "$big/run.txt")
  if [ -z "$checking" ] && grep -q $'^progress\tパッチデータを確認しています…' <<<"$told"; then
    picture dialog-checking ネムリカ
    checking=1
  fi
  if [ -z "$staging" ] && grep -q $'^progress\t[0-9]* / [0-9]* ファイル、.*|' <<<"$told"; then
    picture dialog-running ネムリカ
    staging=1
  fi
  [ -n "$staging" ] && break
  sleep 0.1
done
box=''
for _ in $(seq 1 12); do
  box=$(probe list box:ネムリカ)
  [ -n "$box" ] && break
done
grep -q "パッチを適用しました。" <<<"$box" || fail "the large patch's result: $box"
check "the final count behind the result" "$files / $files ファイル、12.0 / 12.0 MB" \
  "$(probe list ネムリカ | text_of 1001 | head -n 1)"
sleep 0.5
# The result over the dialog: the screen's picture cut to the two windows.
dialog_place=$(probe place ネムリカ | value_of window)
box_place=$(probe place box:ネムリカ | value_of window)
read -r l1 t1 r1 b1 <<<"$dialog_place"
read -r l2 t2 r2 b2 <<<"$box_place"
left=$((l1 < l2 ? l1 : l2)) top=$((t1 < t2 ? t1 : t2)) right=$((r1 > r2 ? r1 : r2)) bottom=$((b1 > b2 ? b1 : b2))
if import -window root -crop "$((right - left))x$((bottom - top))+$left+$top" +repage "$shots/dialog-result.png" 2>/dev/null; then
  echo "ok: picture dialog-result.png"
else
  fail "picture dialog-result.png"
fi
type_into box:ネムリカ Return
end_of "$watcher"
end_of "$pid"
run=$(cat "$big/run.txt")
check "the focus moved to Exit as Start greyed" "2" "$(value_of focus <<<"$run")"
texts=$(grep '^progress' <<<"$run" | cut -f2)
# A line break shows as " |".
if [ "$(grep -c "^パッチデータを確認しています… |[0-9]* / $files ファイル、[0-9.]* / 12.0 MB$" <<<"$texts")" -ge 2 ]; then
  echo "ok: the check of the patch data shows its progress"
else
  fail "the check of the patch data: $(head -n 20 <<<"$texts")"
fi
if grep -q "^ゲームのファイルを確認しています… |[0-9]* / $files ファイル$" <<<"$texts"; then
  echo "ok: the check of the game's files is shown"
else
  fail "no text of the game's check: $(head -n 20 <<<"$texts")"
fi
# Every text of the check comes before the staging's, and each shows its counts.
order=$(awk '/^パッチデータ/ {print "d"; next} /^ゲーム/ {print "g"; next} / ファイル、.* \|/ {print "s"; next} {print "?"}' <<<"$texts" |
  uniq | tr -d '\n')
check "the run's texts: the patch data, the game's files, the staging" "dgs" "$order"
for picture in dialog-checking dialog-running; do
  [ -f "$shots/$picture.png" ] || fail "no picture $picture.png"
done
# The pictures hold what the windows show, not a blank: text in more than a few colours.
for picture in dialog dialog-about dialog-checking dialog-running dialog-result; do
  colours=$(identify -format '%k' "$shots/$picture.png" 2>/dev/null || echo 0)
  [ "${colours:-0}" -gt 8 ] || fail "$picture.png is blank ($colours colours)"
done
if diff -rq "$big/patch" "$game" 2>/dev/null | grep -q "^Files"; then fail "the large patch was not applied"; fi

# Once the dialog has handled Exit, control 1001 says the run is stopping and no count of the
# run replaces it. The probe reads the text as Exit returns; only a run that ended in between
# (its window gone with it) leaves nothing to read.
stopping_told() {
  local stopping="パッチの適用を中止しています…" after later
  after=$(value_of after-exit <<<"$1")
  if [ "$after" = "$stopping" ]; then
    echo "ok: the text after Exit"
  elif [ "$after" = "(ended)" ]; then
    echo "ok: the run ended as Exit was handled"
  else
    fail "the text after Exit: expected [$stopping], got [$after]"
  fi
  later=$(sed -n '/^exit\tpressed$/,$p' <<<"$1" | grep '^progress' | cut -f2 | grep -vFx "$stopping" || true)
  [ -z "$later" ] || fail "texts after Exit: $later"
}

echo "== Exit while the patch data is checked: the dialog says it is stopping"
rm -rf "$game" && cp -r "$big/before" "$game"
"$wine" "$big/patch.exe" &
pid=$!
run=$(probe run ネムリカ パッチデータを確認しています)
end_of "$pid"
stopping_told "$run"
check "the dialog ended without a message box" "1" "$(value_of ended <<<"$run")"
check "the dialog answered every time" "0" "$(value_of unanswered <<<"$run")"
if diff -r "$big/before" "$game" >/dev/null; then echo "ok: the game is unchanged"; else fail "Exit changed the game"; fi

echo "== Exit while staging: the dialog answers during the run, the game unchanged"
"$wine" "$big/patch.exe" &
pid=$!
run=$(probe run ネムリカ a-large.bin)
end_of "$pid"
progress=$(grep -c '^progress' <<<"$run")
if [ "$progress" -ge 3 ]; then echo "ok: control 1001 showed $progress texts"; else fail "progress texts: $run"; fi
grep -q $'^progress\t0 / '"$files"' ファイル、.* MB |a-large.bin$' <<<"$run" || fail "no progress of the first file: $run"
check "Exit pressed while staging" "pressed" "$(value_of exit <<<"$run")"
stopping_told "$run"
check "the dialog answered every time" "0" "$(value_of unanswered <<<"$run")"
check "Start disabled during the run" "0" "$(value_of startEnabled <<<"$run")"
check "no repaint left undone" "0" "$(value_of stale <<<"$run")"
[ "$(value_of repainted <<<"$run")" -gt 0 ] && echo "ok: the dialog repainted $(value_of repainted <<<"$run") times" ||
  fail "no repaint"
check "the dialog moved" "1" "$(value_of moved <<<"$run")"
check "the dialog ended without a message box" "1" "$(value_of ended <<<"$run")"
if diff -r "$big/before" "$game" >/dev/null; then echo "ok: the game is unchanged"; else fail "Exit changed the game: $(diff -r "$big/before" "$game" | head -5)"; fi

echo "== /S: the same progress in the /LOG file, the check's and the copying's, at most once a second"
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
grep -q '^パッチデータを確認しています…  ' <<<"$log" || fail "no progress of the check in the /LOG file: $log"
cmp -s "$big/patch/a-large.bin" "$game/a-large.bin" || fail "/S did not patch"

"$wine" reg delete "$key" /f /reg:32 >/dev/null 2>&1
wineserver -k 2>/dev/null
if ((failures)); then echo "$failures failure(s)"; exit 1; fi
echo "all passed"
