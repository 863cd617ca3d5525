#!/usr/bin/env bash
# navik pack / navik extract, raw and NAVIK-N, against tar alone and tar piped through gzip -6,
# xz -6 and zstd -19, on the same tree in the same run: time and archive size. NAVIK-N also
# with packing and extraction on one thread, and with --compress-all (already compressed files
# compressed too, where the default stores them without compression). Ends with NAVIK-N packing
# on every core and on one thread against tar+xz -6 (one thread, as xz -6 runs by default).
# Usage: bench/archive.sh [NAVIK] [RUNS]   (NAVIK defaults to build/native/tools/navik)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
navik=${1:-$here/../build/native/tools/navik}
runs=${2:-3}
[ -x "$navik" ] || { echo "no navik at $navik (build the navik target first)" >&2; exit 2; }
for tool in tar gzip xz zstd; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/bootstrap installs it)" >&2; exit 2; }
done

corpus=$("$here/archive-corpus.py")
tree=$corpus/game
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Best wall-clock time of `runs` runs of a shell command, in seconds; `prepare` runs untimed
# before each.
best() {
  local prepare=$1 command=$2
  local fastest=
  for ((i = 0; i < runs; i++)); do
    eval "$prepare"
    local start end
    start=$(date +%s.%N)
    bash -c "$command" >/dev/null
    end=$(date +%s.%N)
    fastest=$(echo "$start $end ${fastest:-}" | awk '{t = $2 - $1; if ($3 == "" || t < $3) print t; else print $3}')
  done
  echo "$fastest"
}

files=$(find "$tree" -type f | wc -l)
bytes=$(du -sb "$tree" | cut -f1)
printf 'tree: %s (%d files, %.1f MB), best of %d runs\n\n' "$tree" "$files" "$(echo "$bytes" | awk '{print $1 / 1e6}')" "$runs"

cat "$tree"/*/* "$tree"/*/*/* >/dev/null 2>&1 || true  # warm the page cache

# name @ archive file @ pack command @ extract command (into $work/x)
methods=(
  "navik raw@a.nvk@'$navik' pack '$tree' -o '$work/a.nvk' --encode raw@'$navik' extract '$work/a.nvk' -o '$work/x'"
  "navik navikn@n.nvk@'$navik' pack '$tree' -o '$work/n.nvk' --encode navik-n@'$navik' extract '$work/n.nvk' -o '$work/x'"
  "  1 thread@n1.nvk@'$navik' pack '$tree' -o '$work/n1.nvk' --encode navik-n --threads 1@'$navik' extract '$work/n1.nvk' -o '$work/x' --threads 1"
  "  compress all@na.nvk@'$navik' pack '$tree' -o '$work/na.nvk' --encode navik-n --compress-all@'$navik' extract '$work/na.nvk' -o '$work/x'"
  "tar@a.tar@tar -cf '$work/a.tar' -C '$tree' .@tar -xf '$work/a.tar' -C '$work/x'"
  "tar+gzip -6@a.tar.gz@tar -cf - -C '$tree' . | gzip -6 > '$work/a.tar.gz'@gzip -dc '$work/a.tar.gz' | tar -xf - -C '$work/x'"
  "tar+xz -6@a.tar.xz@tar -cf - -C '$tree' . | xz -6 -T1 > '$work/a.tar.xz'@xz -dc '$work/a.tar.xz' | tar -xf - -C '$work/x'"
  "tar+zstd -19@a.tar.zst@tar -cf - -C '$tree' . | zstd -19 -q -T1 > '$work/a.tar.zst'@zstd -dcq '$work/a.tar.zst' | tar -xf - -C '$work/x'"
)

declare -A pack extract size
for method in "${methods[@]}"; do
  IFS='@' read -r name file packing extracting <<<"$method"
  pack[$name]=$(best "rm -f '$work/$file'" "$packing")
  extract[$name]=$(best "rm -rf '$work/x' && mkdir '$work/x'" "$extracting")
  diff -r "$tree" "$work/x" >/dev/null || { echo "$name: extracted tree differs from the source" >&2; exit 1; }
  size[$name]=$(stat -c %s "$work/$file")
done

printf '%-16s %10s %12s %14s %8s\n' "" "pack (s)" "extract (s)" "size (bytes)" "ratio"
for method in "${methods[@]}"; do
  IFS='@' read -r name _ <<<"$method"
  printf '%-16s %10.3f %12.3f %14d %8.3f\n' "$name" "${pack[$name]}" "${extract[$name]}" "${size[$name]}" \
    "$(echo "${size[$name]} $bytes" | awk '{print $1 / $2}')"
done

verdict() { awk -v a="$1" -v b="$2" 'BEGIN { print (a <= b ? "met" : "missed") }'; }
printf '\ntargets: NAVIK-N extract no slower than tar+xz -d: %s; NAVIK-N pack no slower than tar+xz -6: %s\n' \
  "$(verdict "${extract[navik navikn]}" "${extract[tar+xz -6]}")" \
  "$(verdict "${pack[navik navikn]}" "${pack[tar+xz -6]}")"

# Packing speed against xz -6 as a ratio of times (higher is faster); the target is 4x on two
# cores.
printf '\nNAVIK-N pack against tar+xz -6 (%d processors):\n' "$(nproc)"
printf '%-16s %10s %12s %8s\n' "" "navik (s)" "xz -6 (s)" "xz/navik"
for name in "navik navikn" "  1 thread"; do
  printf '%-16s %10.3f %12.3f %7.2fx\n' "${name/navik navikn/every core}" "${pack[$name]}" "${pack[tar+xz -6]}" \
    "$(echo "${pack[tar+xz -6]} ${pack[$name]}" | awk '{print $1 / $2}')"
done
