#!/usr/bin/env bash
# navik diff (comparing two versions of the game and packing the patch with its manifest)
# against what one would do by hand: diff -rq for the comparison alone, and navik pack of the
# new and changed files, in the same run on the same pair (bench/diff-pair.py: the benchmark
# corpus with 5 % of its files changed, some removed, moved and added).
# Usage: bench/diff.sh [NAVIK] [RUNS]   (NAVIK defaults to build/native/tools/navik)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
navik=${1:-$here/../build/native/tools/navik}
runs=${2:-3}
[ -x "$navik" ] || { echo "no navik at $navik (build the navik target first)" >&2; exit 2; }

corpus=$("$here/archive-corpus.py")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$here/diff-pair.py" "$corpus/game" "$work/pair"
old=$work/pair/old
new=$work/pair/new

best() {
  local fastest=
  for ((i = 0; i < runs; i++)); do
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || [ "$1" = diff ]  # diff -rq ends with 1 when the trees differ
    end=$(date +%s.%N)
    fastest=$(echo "$start $end ${fastest:-}" | awk '{t = $2 - $1; if ($3 == "" || t < $3) print t; else print $3}')
  done
  echo "$fastest"
}

cat $(find "$old" "$new" -type f) >/dev/null  # warm the page cache
listing=$("$navik" diff "$old" "$new" --list 2>/dev/null | tail -1)
# The changed and new files alone, as one would gather them by hand for navik pack.
"$navik" diff "$old" "$new" -o "$work/patch.nvk" >/dev/null 2>&1
"$navik" extract "$work/patch.nvk" -o "$work/changed" >/dev/null

diff_navik=$(best "$navik" diff "$old" "$new" -o "$work/patch.nvk")
diff_only=$(best "$navik" diff "$old" "$new" --list)
diff_rq=$(best diff -rq "$old" "$new")
pack_changed=$(best "$navik" pack "$work/changed" -o "$work/changed.nvk")

printf 'pair: %s files old, %s new; %s; best of %d runs\n\n' "$(find "$old" -type f | wc -l)" \
  "$(find "$new" -type f | wc -l)" "${listing#patch: }" "$runs"
printf '%-44s %10s\n' "" "time (s)"
printf '%-44s %10.3f\n' "navik diff -o patch.nvk (compare and pack)" "$diff_navik"
printf '%-44s %10.3f\n' "navik diff --list (the comparison alone)" "$diff_only"
printf '%-44s %10.3f\n' "diff -rq (the comparison alone)" "$diff_rq"
printf '%-44s %10.3f\n' "navik pack of the changed files" "$pack_changed"
printf '%-44s %10.3f\n' "diff -rq + navik pack (by hand)" "$(echo "$diff_rq $pack_changed" | awk '{print $1 + $2}')"
printf '\nratios: navik diff --list / diff -rq %.2f; navik diff / (diff -rq + pack) %.2f\n' \
  "$(echo "$diff_only $diff_rq" | awk '{print $1 / $2}')" \
  "$(echo "$diff_navik $diff_rq $pack_changed" | awk '{print $1 / ($2 + $3)}')"
