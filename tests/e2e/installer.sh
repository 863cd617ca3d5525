#!/usr/bin/env bash
# Whole-program tests of the installer in unattended mode under Wine: a private prefix, the
# game installed as its setup leaves it (files, "uninst.log", the uninstall key in the 32-bit
# view), the installer run with /S, and the files, the log and "DisplayVersion" checked after.
#
#   tests/e2e/installer.sh BUILD-DIR      (a MinGW-w64 build with patch-stub and navik built)
set -uo pipefail
build=$(cd "${1:?usage: installer.sh BUILD-DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
export LC_ALL=C.UTF-8
export WINEPREFIX=$build/e2e-wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=$(command -v wine64 || command -v wine)
key='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\ネムリカ'
work=$build/e2e-installer
game=$WINEPREFIX/drive_c/Games/ネムリカ
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() { # check DESCRIPTION EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then echo "ok: $1"; else fail "$1: expected [$2], got [$3]"; fi
}

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  "$wine" wineboot --init >/dev/null 2>&1
  wineserver -w
fi
rm -rf "$work" && mkdir -p "$work"

navik() { "$wine" "$build/tools/navik.exe" "$@"; }
installer() { # installer EXE ARGS... -> the exit code
  "$wine" "$@" >"$work/console.txt" 2>/dev/null
}
set_location() { "$wine" reg add "$key" /v InstallLocation /t REG_SZ /d "$1" /f /reg:32 >/dev/null 2>&1; }
remove_key() { "$wine" reg delete "$key" /f /reg:32 >/dev/null 2>&1; }
display_version() {
  "$wine" reg query "$key" /v DisplayVersion /reg:32 2>/dev/null | tr -d '\r' | awk '/DisplayVersion/ {print $3}'
}
reset_game() {
  rm -rf "$game" && mkdir -p "$(dirname "$game")" && cp -r "$source_dir/sample/game" "$game"
  remove_key
}
# The one place that makes installers: the Windows navik writes the archive and the identity
# (further options: --title, --version, --key, ...) into a copy of the build's stub.
make_installer() { # make_installer TREE-DIR-OR-ARCHIVE OUT.exe [OPTIONS...]
  local source=$1 out=$2
  shift 2
  if [ -d "$source" ]; then
    navik pack "$source" -o "$work/$(basename "$out" .exe).nvk" >/dev/null 2>&1 || fail "packing $source"
    source=$work/$(basename "$out" .exe).nvk
  fi
  navik installer "$source" -o "$out" --stub "$build/app/patch-stub.exe" "$@" >/dev/null 2>&1 || fail "making $out"
}
# The game's files, less the lock file that every run leaves.
tree() { (cd "$game" && find . -type f | LC_ALL=C sort | while read -r f; do echo "$f $(md5sum <"$f" | cut -c1-8)"; done); }

# The sample patch, packed by the Windows navik: its Japanese file name goes through the UTF-8
# code page of navik's manifest, whatever the locale.
make_installer "$source_dir/sample/patch" "$work/patch.exe"
check "the sample's names as navik lists them" "data/ scenario.dat readme.txt 更新履歴.txt" \
  "$(navik list "$work/patch.nvk" 2>/dev/null | tr -d '\r' | awk 'NR > 1 {print $NF}' | xargs)"
mkdir -p "$work/empty"
make_installer "$work/empty" "$work/empty-patch.exe"
mkdir -p "$work/zero/data" && : >"$work/zero/zero.dat"
make_installer "$work/zero" "$work/zero-patch.exe"

echo "== not installed: no key, then an empty value"
reset_game
before=$(tree)
installer "$work/patch.exe" /S; check "exit code without key" 1 $?
set_location ""
installer "$work/patch.exe" /S; check "exit code with an empty location" 1 $?
check "outcome on the console" "ネムリカはインストールされていません。" "$(tr -d '\r' <"$work/console.txt")"
check "nothing changed" "$before" "$(tree)"
check "no version" "" "$(display_version)"

echo "== applied, the location without and with a final backslash"
for location in 'C:\Games\ネムリカ' 'C:\Games\ネムリカ\'; do
  reset_game
  set_location "$location"
  installer "$work/patch.exe" /S; check "exit code for $location" 0 $?
  check "outcome" "パッチを適用しました。" "$(tr -d '\r' <"$work/console.txt")"
  check "version" "1.01" "$(display_version)"
  for f in readme.txt 更新履歴.txt data/scenario.dat; do
    cmp -s "$source_dir/sample/patch/$f" "$game/$f" || fail "$f was not copied"
  done
  cmp -s "$source_dir/sample/game/data/bgm.dat" "$game/data/bgm.dat" || fail "bgm.dat changed"
  check "no temporary file left" "" "$(find "$game" -name '~patch*')"
  grep -q '<file path="更新履歴.txt"/>' "$game/uninst.log" || fail "the new file is not in uninst.log"
  check "readme.txt recorded once" 1 "$(grep -c 'path="readme.txt"' "$game/uninst.log")"
done

echo "== the renamed installer, /D= with spaces, /LOG="
reset_game
spaced="$WINEPREFIX/drive_c/My Games/ネムリカ"
rm -rf "$spaced" && mkdir -p "$(dirname "$spaced")" && cp -r "$source_dir/sample/game" "$spaced"
cp "$work/patch.exe" "$work/renamed-update.exe"
installer "$work/renamed-update.exe" /S '/LOG=C:\patch log.txt' '/D=C:\My Games\ネムリカ'
check "exit code" 0 $?
cmp -s "$source_dir/sample/patch/更新履歴.txt" "$spaced/更新履歴.txt" || fail "the /D= directory was not patched"
log=$(tr -d '\r' <"$WINEPREFIX/drive_c/patch log.txt")
# Progress lines (the check's, "パッチデータを確認しています…  n / m ファイル、...", then the
# copying's, "n / m ファイル、...") come at most once a second, so their number depends on the
# machine's speed; the first is written as the check starts.
check "first progress line" "パッチデータを確認しています…  0 / 3 ファイル、0 / 266 B" "$(head -n 1 <<<"$log")"
log=$(grep -v -e " ファイル、" -e "を確認しています…  " <<<"$log")
check "log lines" "C:\\My Games\\ネムリカ\\data\\scenario.dat
C:\\My Games\\ネムリカ\\readme.txt
C:\\My Games\\ネムリカ\\更新履歴.txt
パッチを適用しました。" "$log"

echo "== patch data not found: the stub, an installer without an archive"
reset_game
set_location 'C:\Games\ネムリカ'
before=$(tree)
installer "$build/app/patch-stub.exe" /S; check "exit code" 2 $?
check "outcome" "パッチデータが見つかりません。" "$(tr -d '\r' <"$work/console.txt")"
check "nothing changed" "$before" "$(tree)"
check "no version" "" "$(display_version)"

echo "== error while applying: a missing sub-directory"
reset_game
set_location 'C:\Games\ネムリカ'
rm -rf "$game/data"
before=$(tree)
installer "$work/patch.exe" /S; check "exit code" 3 $?
check "outcome and reason" "パッチ適用中にエラーが発生しました。
the directory C:\Games\ネムリカ\data\ does not exist" "$(tr -d '\r' <"$work/console.txt")"
check "nothing changed, not even the files sorted before the directory" "$before" "$(tree)"
check "no version" "" "$(display_version)"
check "no directory created" "" "$(ls -d "$game/data" 2>/dev/null)"
check "the log of the failed level is untouched" "$(cat "$source_dir/sample/game/uninst.log")" "$(cat "$game/uninst.log")"

echo "== error while applying: a target held open by another program"
reset_game
set_location 'C:\Games\ネムリカ'
x86_64-w64-mingw32-gcc -municode -O1 -o "$work/dlgprobe.exe" "$here/dlgprobe.c" -lgdi32 || fail "building the helper"
"$wine" "$work/dlgprobe.exe" hold 'C:\Games\ネムリカ\readme.txt' 15 >"$work/held.txt" 2>/dev/null &
holder=$!
for _ in $(seq 100); do grep -q held "$work/held.txt" 2>/dev/null && break; sleep 0.1; done
before=$(tree)
installer "$work/patch.exe" /S; check "exit code" 3 $?
check "the console names the held file" "パッチ適用中にエラーが発生しました。
C:\Games\ネムリカ\readme.txtは他のプログラムが使用中です。ゲームを終了してから、もう一度実行してください。" \
  "$(tr -d '\r' <"$work/console.txt")"
wait "$holder" 2>/dev/null
check "every file and log unchanged" "$before" "$(tree)"
check "no version" "" "$(display_version)"
installer "$work/patch.exe" /S; check "exit code once the holder has ended" 0 $?
for f in readme.txt 更新履歴.txt data/scenario.dat; do
  cmp -s "$source_dir/sample/patch/$f" "$game/$f" || fail "$f was not copied after the holder ended"
done
grep -q '<file path="更新履歴.txt"/>' "$game/uninst.log" || fail "the new file is not in uninst.log"
check "version" "1.01" "$(display_version)"

echo "== a run cut off in its commit: the journal is undone by the next run, which says so"
reset_game
set_location 'C:\Games\ネムリカ'
# A file of the game's own that merely looks like a leftover stays.
printf 'notes\r\n' >"$game/~patch-notes.tmp"
before=$(tree)
cp "$game/readme.txt" "$game/~patch-00000000deadbeef-0.old"
printf 'new half\r\n' >"$game/readme.txt"
printf 'new\r\n' >"$game/更新履歴.txt"
printf 'patch journal 2\ntoken 00000000deadbeef\nstate committing\nD .\nR 0 readme.txt\nN 1 更新履歴.txt\nend\n' \
  >"$game/~patch-journal.txt"
: >"$game/~patch-00000000deadbeef-2.tmp"
installer "$work/empty-patch.exe" /S '/LOG=C:\journal log.txt'; check "exit code" 0 $?
grep -q "undone" "$work/console.txt" || fail "the console does not tell the undone run"
grep -q "undone" "$WINEPREFIX/drive_c/journal log.txt" || fail "the /LOG file does not tell the undone run"
rm -f "$game/uninst.log" && cp "$source_dir/sample/game/uninst.log" "$game/uninst.log"  # rewritten by the empty patch
check "the game as before the cut-off run, no file of it left" "$before" "$(tree)"

echo "== an empty root: success, the log rewritten, the version written"
reset_game
set_location 'C:\Games\ネムリカ'
installer "$work/empty-patch.exe" /S; check "exit code" 0 $?
check "version" "1.01" "$(display_version)"
head -c 5 "$game/uninst.log" | grep -q '<?xml' || fail "uninst.log was not rewritten"

echo "== a zero-length entry empties the existing target"
reset_game
set_location 'C:\Games\ネムリカ'
echo "old content" >"$game/zero.dat"
installer "$work/zero-patch.exe" /S; check "exit code" 0 $?
check "zero.dat size" 0 "$(stat -c %s "$game/zero.dat")"

echo "== no uninst.log: copied, reported as applied, no log created"
reset_game
set_location 'C:\Games\ネムリカ'
rm "$game/uninst.log"
installer "$work/patch.exe" /S; check "exit code" 0 $?
check "no log created" "" "$(ls "$game/uninst.log" 2>/dev/null)"

echo "== the identity: another title, key and version"
reset_game
other='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\ネムリカ 体験版'
"$wine" reg delete "$other" /f /reg:32 >/dev/null 2>&1
make_installer "$work/patch.nvk" "$work/trial-patch.exe" --title "ネムリカ 体験版" --version 2.10
installer "$work/trial-patch.exe" /S; check "exit code without its key" 1 $?
check "the title in the outcome" "ネムリカ 体験版はインストールされていません。" "$(tr -d '\r' <"$work/console.txt")"
"$wine" reg add "$other" /v InstallLocation /t REG_SZ /d 'C:\Games\ネムリカ' /f /reg:32 >/dev/null 2>&1
installer "$work/trial-patch.exe" /S; check "exit code with its key" 0 $?
check "its version" "2.10" "$("$wine" reg query "$other" /v DisplayVersion /reg:32 2>/dev/null | tr -d '\r' |
  awk '/DisplayVersion/ {print $3}')"
check "the default key untouched" "" "$(display_version)"
"$wine" reg delete "$other" /f /reg:32 >/dev/null 2>&1

echo "== a patch made by navik diff from two versions, against the installed version"
# 1.00 is the sample game with a data pack; 1.01 changes readme.txt, changes a few bytes inside
# the pack (which the patch then carries as a delta), removes data/bgm.dat and brings voice/v.txt.
rm -rf "$work/v100" "$work/v101" "$work/diff" && mkdir -p "$work/diff"
cp -r "$source_dir/sample/game" "$work/v100" && rm "$work/v100/uninst.log"
python3 - "$work/v100/data/pack.dat" <<'PY'
import random, sys
random.seed(26)
open(sys.argv[1], "wb").write(bytes(random.getrandbits(8) for _ in range(300000)))
PY
cp -r "$work/v100" "$work/v101"
python3 - "$work/v101/data/pack.dat" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[1000:1010] = b"new bytes!"
data[200000:200000] = b"an inserted scene"
open(sys.argv[1], "wb").write(bytes(data))
PY
printf 'readme 1.01\r\n' >"$work/v101/readme.txt"
rm "$work/v101/data/bgm.dat"
mkdir -p "$work/v101/voice" && printf 'voice\r\n' >"$work/v101/voice/v.txt"
navik diff "$work/v100" "$work/v101" --from-version 1.00 --version 1.01 -o "$work/diff/patch.exe" \
  --stub "$build/app/patch-stub.exe" >/dev/null 2>&1 || fail "making the installer with navik diff"
grep -qa 'delta="~patch-delta-' "$work/diff/patch.exe" || fail "the installer carries no delta for data\\pack.dat"
navik diff "$work/v100" "$work/v101" --from-version 1.00 --version 1.01 --delta off -o "$work/diff/whole.exe" \
  --stub "$build/app/patch-stub.exe" >/dev/null 2>&1 || fail "making the installer with --delta off"
check "the delta spares the pack's bytes" 1 \
  "$(($(stat -c %s "$work/diff/whole.exe") - $(stat -c %s "$work/diff/patch.exe") > 250000))"
files_of() { (cd "$1" && find . -type f ! -name uninst.log | LC_ALL=C sort | xargs md5sum); }
for installed in 1.00 0.99; do
  reset_game
  cp "$work/v100/data/pack.dat" "$game/data/pack.dat"
  set_location 'C:\Games\ネムリカ'
  "$wine" reg add "$key" /v DisplayVersion /t REG_SZ /d $installed /f /reg:32 >/dev/null 2>&1
  before=$(tree)
  installer "$work/diff/patch.exe" /S
  status=$?
  if [ $installed = 1.00 ]; then
    check "exit code, $installed installed" 0 $status
    check "the game is 1.01" "$(files_of "$work/v101")" "$(files_of "$game")"
    grep -q '<file path="v.txt"/>' "$game/uninst.log" || fail "voice\\v.txt is not in uninst.log"
    grep -q 'bgm.dat' "$game/uninst.log" && fail "data\\bgm.dat is still in uninst.log"
    check "version" "1.01" "$(display_version)"
  else
    check "exit code, $installed installed" 4 $status
    grep -q "the installed version is 0.99; this patch applies to 1.00 only" "$work/console.txt" ||
      fail "the console does not name both versions: $(tr -d '\r' <"$work/console.txt")"
    check "nothing changed, $installed installed" "$before" "$(tree)"
    check "the version kept" "$installed" "$(display_version)"
  fi
done

# A byte flipped inside the delta: the installer's digest finds it before the game is looked at.
reset_game
cp "$work/v100/data/pack.dat" "$game/data/pack.dat"
set_location 'C:\Games\ネムリカ'
before=$(tree)
python3 - "$work/diff/patch.exe" "$work/diff/damaged.exe" <<'PY'
import sys
image = bytearray(open(sys.argv[1], "rb").read())
# The delta lies in the archive, the image's last section; the stub's code may hold the magic too.
at = image.rfind(b"NVKD")
assert at > 0 and at + 60 < len(image)
image[at + 60] ^= 0x10
open(sys.argv[2], "wb").write(bytes(image))
PY
installer "$work/diff/damaged.exe" /S; check "exit code, a damaged delta" 2 $?
check "nothing changed, a damaged delta" "$before" "$(tree)"

echo "== damaged patch data: one flipped byte anywhere ends the run before any write"
navik pack "$source_dir/sample/patch" -o "$work/raw.nvk" --encode raw >/dev/null 2>&1 || fail "packing raw"
make_installer "$work/raw.nvk" "$work/raw-patch.exe"
# Where the archive lies in the installer, and the bytes to flip inside it.
offsets=$(python3 - "$work/raw-patch.exe" "$work/raw.nvk" "$source_dir/sample/patch/readme.txt" <<'PY'
import sys
image, archive, content = (open(p, "rb").read() for p in sys.argv[1:])
start = image.find(archive)
assert start > 0 and image.find(archive, start + 1) < 0
name = archive.find("readme.txt".encode())
raw = archive.find(content[:16])
assert name > 0 and raw > 0
for what, at in (("head", 0), ("name", name + 2), ("raw-content", raw + 5), ("last", len(archive) - 1)):
    print(what, start + at)
PY
) || fail "finding the archive in the installer"
while read -r what at; do
  reset_game
  set_location 'C:\Games\ネムリカ'
  before=$(tree)
  cp "$work/raw-patch.exe" "$work/damaged.exe"
  python3 -c "import sys; f = open(sys.argv[1], 'r+b'); f.seek(int(sys.argv[2])); b = f.read(1); f.seek(-1, 1); f.write(bytes([b[0] ^ 0x01]))" \
    "$work/damaged.exe" "$at"
  rm -f "$WINEPREFIX/drive_c/damaged.log"
  installer "$work/damaged.exe" /S '/LOG=C:\damaged.log'; check "exit code, byte flipped at the $what" 2 $?
  check "console, $what" "パッチデータが見つかりません。
the patch data is damaged" "$(tr -d '\r' <"$work/console.txt")"
  check "log, $what" "the patch data is damaged
パッチデータが見つかりません。" "$(tr -d '\r' <"$WINEPREFIX/drive_c/damaged.log" | grep -v "を確認しています…  ")"
  check "nothing changed, $what" "$before" "$(tree)"
  check "no version, $what" "" "$(display_version)"
done <<<"$offsets"
reset_game
set_location 'C:\Games\ネムリカ'
installer "$work/raw-patch.exe" /S; check "the undamaged raw installer applies" 0 $?

echo "== a big patch: the archive beside the installer (the limit lowered, as for tests only)"
mkdir -p "$work/side"
NAVIK_TEST_LARGEST_EMBEDDED=0 navik installer "$work/patch.nvk" -o "$work/side/patch.exe" \
  --stub "$build/app/patch-stub.exe" >/dev/null 2>&1 || fail "making the installer with a side archive"
check "the side archive beside the installer" "patch.exe patch.nvk" "$(ls "$work/side" | xargs)"
reset_game
set_location 'C:\Games\ネムリカ'
installer "$work/side/patch.exe" /S; check "exit code with the side archive" 0 $?
cmp -s "$source_dir/sample/patch/更新履歴.txt" "$game/更新履歴.txt" || fail "the side archive was not applied"
cp "$work/side/patch.nvk" "$work/side.nvk"
for spoil in missing damaged; do
  reset_game
  set_location 'C:\Games\ネムリカ'
  before=$(tree)
  if [ $spoil = missing ]; then rm "$work/side/patch.nvk"; else
    python3 -c "import sys; f = open(sys.argv[1], 'r+b'); f.seek(40); b = f.read(1); f.seek(-1, 1); f.write(bytes([b[0] ^ 0x01]))" \
      "$work/side/patch.nvk"
  fi
  installer "$work/side/patch.exe" /S; check "exit code, side archive $spoil" 2 $?
  check "console, side archive $spoil" "パッチデータが見つかりません。" "$(tr -d '\r' <"$work/console.txt" | head -n 1)"
  check "nothing changed, side archive $spoil" "$before" "$(tree)"
  cp "$work/side.nvk" "$work/side/patch.nvk"
done

echo "== signed: the installer signed and verified with osslsigncode still applies"
reset_game
set_location 'C:\Games\ネムリカ'
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=ネムリカ test signer" -keyout "$work/sign.key" \
  -out "$work/sign.crt" >/dev/null 2>&1 || fail "making the certificate"
rm -f "$work/signed.exe"
osslsigncode sign -certs "$work/sign.crt" -key "$work/sign.key" -n "ネムリカ patch" -in "$work/patch.exe" \
  -out "$work/signed.exe" >/dev/null 2>&1 || fail "signing"
osslsigncode verify -CAfile "$work/sign.crt" -in "$work/signed.exe" >"$work/verify.txt" 2>&1 ||
  fail "verifying: $(tail -n 3 "$work/verify.txt")"
installer "$work/signed.exe" /S; check "exit code of the signed installer" 0 $?
cmp -s "$source_dir/sample/patch/更新履歴.txt" "$game/更新履歴.txt" || fail "the signed installer did not apply"
navik installer "$work/patch.nvk" -o "$work/resigned.exe" --stub "$work/signed.exe" >/dev/null 2>&1
check "a signed stub is refused" 1 $?
check "no output left" "" "$(ls "$work/resigned.exe" 2>/dev/null)"

remove_key
wineserver -w 2>/dev/null
if ((failures)); then echo "$failures failure(s)"; exit 1; fi
echo "all passed"
