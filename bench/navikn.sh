#!/usr/bin/env bash
# NAVIK-N against gzip -6, xz -6, zstd -19 and bzip2 -9 on the same bytes in the same run: the
# benchmark tree of archive-corpus.py as one tar stream.
# Usage: bench/navikn.sh [BENCH_NAVIKN] [RUNS]   (default build/native/bench/bench_navikn)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bench=${1:-$here/../build/native/bench/bench_navikn}
runs=${2:-3}
[ -x "$bench" ] || { echo "no bench_navikn at $bench (build the bench_navikn target first)" >&2; exit 2; }

corpus=$("$here/archive-corpus.py")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tar -cf "$work/corpus.tar" -C "$corpus/game" --sort=name .
bytes=$(stat -c %s "$work/corpus.tar")

# Best wall-clock time of `runs` runs of a shell command, in seconds.
best() {
  local fastest=
  for ((i = 0; i < runs; i++)); do
    local start end
    start=$(date +%s.%N)
    sh -c "$1" >/dev/null
    end=$(date +%s.%N)
    fastest=$(echo "$start $end ${fastest:-}" | awk '{t = $2 - $1; if ($3 == "" || t < $3) print t; else print $3}')
  done
  echo "$fastest"
}

printf 'input: %s (%.1f MB), best of %d runs\n\n' "$corpus/game as tar" "$(echo "$bytes" | awk '{print $1 / 1e6}')" "$runs"
printf '%-12s %12s %7s %9s %9s %9s %9s\n' tool bytes ratio "enc s" "dec s" "enc MB/s" "dec MB/s"
"$bench" "$work/corpus.tar" "$runs"
for tool in "gzip -6" "xz -6" "zstd -19" "bzip2 -9"; do
  name=${tool%% *}
  $tool -c <"$work/corpus.tar" >"$work/packed"
  size=$(stat -c %s "$work/packed")
  enc=$(best "$tool -c <'$work/corpus.tar' >'$work/packed'")
  dec=$(best "$name -d -c <'$work/packed' >'$work/unpacked'")
  cmp -s "$work/unpacked" "$work/corpus.tar" || { echo "$tool did not round-trip" >&2; exit 1; }
  printf '%-12s %12d %7.3f %9.3f %9.3f %9.1f %9.1f\n' "$tool" "$size" \
    "$(echo "$size $bytes" | awk '{print $1 / $2}')" "$enc" "$dec" \
    "$(echo "$bytes $enc" | awk '{print $1 / 1e6 / $2}')" "$(echo "$bytes $dec" | awk '{print $1 / 1e6 / $2}')"
done
