#!/usr/bin/env bash
# navik pack / navik extract against tar -c / tar -x on the same tree in the same run.
# Usage: bench/archive.sh [NAVIK] [RUNS]   (NAVIK defaults to build/native/tools/navik)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
navik=${1:-$here/../build/native/tools/navik}
runs=${2:-5}
[ -x "$navik" ] || { echo "no navik at $navik (build the navik target first)" >&2; exit 2; }

corpus=$("$here/archive-corpus.py")
tree=$corpus/game
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Best wall-clock time of `runs` runs of a command, in seconds; `prepare` runs untimed before each.
best() {
  local prepare=$1; shift
  local fastest=
  for ((i = 0; i < runs; i++)); do
    eval "$prepare"
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    fastest=$(echo "$start $end ${fastest:-}" | awk '{t = $2 - $1; if ($3 == "" || t < $3) print t; else print $3}')
  done
  echo "$fastest"
}

files=$(find "$tree" -type f | wc -l)
bytes=$(du -sb "$tree" | cut -f1)
printf 'tree: %s (%d files, %.1f MB), best of %d runs\n\n' "$tree" "$files" "$(echo "$bytes" | awk '{print $1 / 1e6}')" "$runs"

cat "$tree"/*/* "$tree"/*/*/* >/dev/null 2>&1 || true  # warm the page cache

pack_navik=$(best "rm -f $work/a.nvk" "$navik" pack "$tree" -o "$work/a.nvk")
pack_tar=$(best "rm -f $work/a.tar" tar -cf "$work/a.tar" -C "$tree" .)
extract_navik=$(best "rm -rf $work/x && mkdir $work/x" "$navik" extract "$work/a.nvk" -o "$work/x")
extract_tar=$(best "rm -rf $work/y && mkdir $work/y" tar -xf "$work/a.tar" -C "$work/y")
diff -r "$tree" "$work/x" >/dev/null || { echo "extracted tree differs from the source" >&2; exit 1; }

printf '%-10s %12s %12s %8s\n' "" "navik (s)" "tar (s)" "ratio"
for step in pack extract; do
  n=$(eval echo "\$${step}_navik"); t=$(eval echo "\$${step}_tar")
  printf '%-10s %12.3f %12.3f %8.2f\n' "$step" "$n" "$t" "$(echo "$n $t" | awk '{print $1 / $2}')"
done
printf '\nsizes: archive %d bytes, tar %d bytes (target: navik within 1.5x of tar)\n' \
  "$(stat -c %s "$work/a.nvk")" "$(stat -c %s "$work/a.tar")"
