#!/usr/bin/env bash
# navik installer against the tools a studio would otherwise ship a patch with, in the same run:
# the installer made from the game-like tree (pack + test + write into the stub) against
# tar | xz -6 of the same tree, and an installer made from a ready 36 MB archive (test + write
# only). Also prints the stub's size.
# Usage: bench/installer.sh [NAVIK] [STUB] [RUNS]
#   (NAVIK defaults to build/native/tools/navik, STUB to build/mingw/app/patch-stub.exe)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
navik=${1:-$here/../build/native/tools/navik}
stub=${2:-$here/../build/mingw/app/patch-stub.exe}
runs=${3:-3}
[ -x "$navik" ] || { echo "no navik at $navik (build the navik target first)" >&2; exit 2; }
[ -f "$stub" ] || { echo "no stub at $stub (build the patch-stub target of the mingw preset first)" >&2; exit 2; }

corpus=$("$here/archive-corpus.py")
tree=$corpus/game
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

best() {
  local fastest=
  for ((i = 0; i < runs; i++)); do
    local start end
    start=$(date +%s.%N)
    bash -c "$1" >/dev/null 2>&1
    end=$(date +%s.%N)
    fastest=$(echo "$start $end ${fastest:-}" | awk '{t = $2 - $1; if ($3 == "" || t < $3) print t; else print $3}')
  done
  echo "$fastest"
}
mb() { awk '{printf "%.1f", $1 / 1e6}' <<<"$(stat -c %s "$1")"; }

files=$(find "$tree" -type f | wc -l)
bytes=$(du -sb "$tree" | cut -f1)
printf 'tree: %s (%d files, %.1f MB), best of %d runs\n' "$tree" "$files" "$(echo "$bytes" | awk '{print $1 / 1e6}')" "$runs"
printf 'stub: %s, %d bytes (%.0f KB)\n\n' "$stub" "$(stat -c %s "$stub")" "$(stat -c %s "$stub" | awk '{print $1 / 1024}')"
tar -cf - -C "$tree" . >/dev/null  # warm the page cache

make=$(best "'$navik' installer '$tree' -o '$work/patch.exe' --stub '$stub'")
xz=$(best "tar -cf - -C '$tree' . | xz -6 -T1 >'$work/tree.tar.xz'")
"$navik" pack "$tree" -o "$work/ready.nvk" --encode raw >/dev/null 2>&1
write=$(best "'$navik' installer '$work/ready.nvk' -o '$work/ready.exe' --stub '$stub'")

printf '%-44s %10s %10s\n' "" "time (s)" "size (MB)"
printf '%-44s %10.3f %10s\n' "navik installer TREE (pack + test + write)" "$make" "$(mb "$work/patch.exe")"
printf '%-44s %10.3f %10s\n' "tar | xz -6 (one thread)" "$xz" "$(mb "$work/tree.tar.xz")"
printf '%-44s %10.3f %10s\n' "navik installer ARCHIVE (test + write)" "$write" "$(mb "$work/ready.exe")"
printf '\n(the ready archive is the tree stored raw, %s MB; target: well under a second)\n' "$(mb "$work/ready.nvk")"
