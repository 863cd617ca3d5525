#!/usr/bin/env bash
# Builds resources.exe, the resource reader's test image, with the MinGW-w64 toolchain.
# archive-*.bin are deterministic byte patterns of different lengths, one per language.
set -euo pipefail
cd "$(dirname "$0")"
python3 - <<'PY'
for name, length, seed in (("ja", 5000, 11), ("de", 300, 23), ("en", 1, 37)):
    data = bytes((i * seed + length) & 0xFF for i in range(length))
    open(f"archive-{name}.bin", "wb").write(data)
PY
x86_64-w64-mingw32-windres -O coff -i resources.rc -o resources.o
x86_64-w64-mingw32-gcc -Os -s -nostdlib -Wl,-e,entry -Wl,--subsystem,windows -o resources.exe image.c resources.o
rm -f resources.o archive-*.bin
