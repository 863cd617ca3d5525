#!/usr/bin/env bash
# navik apply (the installer's procedure: a checking walk of the whole archive and the game, then
# every file staged beside its target and flushed, then all moved into place) against tar -x of
# the same tree followed by sync, so that both end with the data on the disk, in the same run.
# The target holds the tree's directories, as an installed game does.
# Usage: bench/apply.sh [NAVIK] [RUNS]   (NAVIK defaults to build/native/tools/navik)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
navik=${1:-$here/../build/native/tools/navik}
runs=${2:-5}
[ -x "$navik" ] || { echo "no navik at $navik (build the navik target first)" >&2; exit 2; }

corpus=$("$here/archive-corpus.py")
tree=$corpus/game
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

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
# An empty copy of the tree's directories at $1.
skeleton() { rm -rf "$1" && mkdir -p "$1" && (cd "$tree" && find . -mindepth 1 -type d) | (cd "$1" && xargs -r mkdir -p); }

files=$(find "$tree" -type f | wc -l)
bytes=$(du -sb "$tree" | cut -f1)
printf 'tree: %s (%d files, %.1f MB), best of %d runs\n\n' "$tree" "$files" "$(echo "$bytes" | awk '{print $1 / 1e6}')" "$runs"

"$navik" pack "$tree" -o "$work/a.nvk" >/dev/null 2>&1
tar -cf "$work/a.tar" -C "$tree" .
cat "$work/a.nvk" "$work/a.tar" >/dev/null  # warm the page cache

apply_navik=$(best "skeleton $work/x" "$navik" apply "$work/a.nvk" --target "$work/x")
apply_tar=$(best "skeleton $work/y" sh -c "tar -xf '$work/a.tar' -C '$work/y' && sync")
diff -r "$tree" "$work/x" >/dev/null || { echo "applied tree differs from the source" >&2; exit 1; }

printf '%-10s %12s %12s %8s\n' "" "navik (s)" "tar+sync (s)" "ratio"
printf '%-10s %12.3f %12.3f %8.2f\n' apply "$apply_navik" "$apply_tar" "$(echo "$apply_navik $apply_tar" | awk '{print $1 / $2}')"
printf '\n(target: navik apply within 1.5x of tar -x)\n'
