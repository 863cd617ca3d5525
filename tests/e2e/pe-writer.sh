#!/usr/bin/env bash
# The resource writer's images as other programs see them: MinGW's objdump reads every written
# image without complaint, windres decompiles the version resource with our texts, and a small
# MinGW program whose resources grew by megabytes past their old section (and past its base
# relocations) still loads under Wine and finds its old and new resources; our installer from
# the Windows build (build/mingw), given an archive this way, applies it under Wine.
#
#   tests/e2e/pe-writer.sh PE_RESOURCE     (the writer program built beside the tests)
# Exit code 77 (skipped) when the MinGW-w64 tools are missing.
set -uo pipefail
tool=${1:?usage: pe-writer.sh PE_RESOURCE}
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
export LC_ALL=C.UTF-8
work=$(mktemp -d "${TMPDIR:-/tmp}/pe-writer.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }

for program in x86_64-w64-mingw32-objdump x86_64-w64-mingw32-windres x86_64-w64-mingw32-gcc; do
  command -v "$program" >/dev/null || { echo "skipped: $program is not installed"; exit 77; }
done

python3 -c 'import sys; sys.stdout.buffer.write(bytes((i * 7 >> 3) & 0xFF for i in range(3 << 20)))' >"$work/large.bin"
printf 'small resource' >"$work/small.bin"

# Real images: ours, MinGW's own, Wine's (one with base relocations after its resources).
images=("$source_dir"/tests/data/pe/*.exe "$source_dir"/tests/data/pe/*.dll)
for image in "$source_dir/build/mingw/app/patch-stub.exe" /usr/lib/gcc/x86_64-w64-mingw32/*/libgcc_s_seh-1.dll \
             /usr/lib/x86_64-linux-gnu/wine/x86_64-windows/shell32.dll; do
  if [ -f "$image" ]; then images+=("$image"); else echo "skipped: $image is not there"; fi
done
for image in "${images[@]}"; do
  name=$(basename "$image")
  out=$work/written-$name
  if ! "$tool" "$image" "$out" --set RT_RCDATA IDR_ARCHIVE 0 "$work/large.bin" \
       --version "ネムリカ" 1.01 "ネムリカ 修正プログラム" "" 2>"$work/error.txt"; then
    fail "$name: not written: $(cat "$work/error.txt")"
    continue
  fi
  if x86_64-w64-mingw32-objdump -p "$out" >"$work/objdump.txt" 2>"$work/objdump-errors.txt" &&
     [ ! -s "$work/objdump-errors.txt" ] && grep -q "Resource Directory \[.rsrc\]" "$work/objdump.txt"; then
    ok "$name: objdump reads the written image"
  else
    fail "$name: objdump complains: $(head -5 "$work/objdump-errors.txt")"
  fi
done

# The version resource as windres decompiles it.
"$tool" "$source_dir/tests/data/pe/resources.exe" "$work/version.exe" --version "ネムリカ" 1.2.3 "Patch 1.2.3" "Studio"
if x86_64-w64-mingw32-windres -i "$work/version.exe" -O rc -o "$work/version.rc" 2>"$work/error.txt"; then
  # windres shows texts beyond ASCII as escaped UTF-16 units: ネムリカ is 30CD 30E0 30EA 30AB.
  for line in 'FILEVERSION 1, 2, 3, 0' 'PRODUCTVERSION 1, 2, 3, 0' 'BLOCK "041104b0"' \
              'VALUE "ProductName", L"\x30cd\x30e0\x30ea\x30ab"' \
              'VALUE "ProductVersion", "1.2.3"' 'VALUE "FileDescription", "Patch 1.2.3"' 'VALUE "CompanyName", "Studio"' \
              'VALUE "Translation", 0x411, 1200'; do
    if grep -qiF "$line" "$work/version.rc"; then ok "windres shows $line"; else fail "windres does not show $line"; fi
  done
else
  fail "windres cannot decompile the version resource: $(cat "$work/error.txt")"
fi

# A small program with a resource section followed by base relocations, grown by 8 MB.
wine=$(command -v wine64 || command -v wine)
if [ -z "$wine" ]; then
  echo "skipped: the Wine run (wine is not installed)"
else
  printf 'OLD RCDATA "%s"\n' "$work/small.bin" >"$work/probe.rc"
  x86_64-w64-mingw32-windres "$work/probe.rc" -O coff -o "$work/probe-res.o"
  x86_64-w64-mingw32-gcc -O2 -s -Wl,--dynamicbase "$here/resprobe.c" "$work/probe-res.o" -o "$work/probe.exe"
  python3 -c 'import sys; sys.stdout.buffer.write(bytes((i * 131 >> 5) & 0xFF for i in range(8 << 20)))' >"$work/huge.bin"
  "$tool" "$work/probe.exe" "$work/grown.exe" --set RT_RCDATA IDR_ARCHIVE 0 "$work/huge.bin" || fail "probe not written"
  sum() { python3 -c 'import sys; d=open(sys.argv[1],"rb").read(); print(len(d), sum(d))' "$1"; }
  run() { "$source_dir/scripts/wine-run" "$work/grown.exe" "$@" 2>/dev/null | tr -d '\r'; }
  expected=$(sum "$work/huge.bin")
  actual=$(run RT_RCDATA IDR_ARCHIVE)
  [ "$actual" = "$expected" ] && ok "Wine loads the grown image and its new resource" || fail "new resource: expected [$expected], got [$actual]"
  expected=$(sum "$work/small.bin")
  actual=$(run '#10' OLD)
  [ "$actual" = "$expected" ] && ok "Wine finds the old resource" || fail "old resource: expected [$expected], got [$actual]"
fi

# Our own installer, from the Windows build when there is one, with the sample archive written
# into it: it finds the archive and patches a copy of the sample game.
patch_exe=$source_dir/build/mingw/app/patch-stub.exe
if [ -n "$wine" ] && [ -f "$patch_exe" ]; then
  prefix=${WINEPREFIX:-$source_dir/build/wineprefix}
  "$source_dir/scripts/wine-run" cmd /c exit 0 >/dev/null 2>&1  # makes the prefix on first use
  game=$(mktemp -d "$prefix/drive_c/pe-writer-game.XXXXXX")
  cp -r "$source_dir/sample/game/." "$game/"
  "$tool" "$patch_exe" "$work/patch.exe" --set RT_RCDATA IDR_ARCHIVE 0 "$here/sample.nvk" || fail "patch.exe not written"
  "$source_dir/scripts/wine-run" "$work/patch.exe" /S "/D=C:\\$(basename "$game")" >"$work/console.txt" 2>/dev/null
  code=$?
  [ "$code" = 0 ] && ok "the written installer applies the sample patch under Wine" ||
    fail "the written installer: exit code $code, $(tr -d '\r' <"$work/console.txt")"
  rm -rf "$game"
else
  echo "skipped: the installer run (no Windows build of patch.exe, or no Wine)"
fi

echo "$failures failed"
[ "$failures" -eq 0 ]
