#!/usr/bin/env bash
# Binary deltas: a one-file patch made by `navik diff --delta auto` and applied by `navik apply`
# to a copy of the old version, against xdelta3 -9 -S djw, bsdiff and zstd --patch-from --long=31
# -19 (and xz -6 of the whole new file, for scale), side by side in one run on the pairs that
# bench/delta-pairs.py makes: two builds of navik, a game data archive with 3 % of its files
# edited, the corpus as one tar with scattered edits. Prints each one's patch size, the time
# and peak memory of making and of applying it (GNU time: wall clock, largest resident set),
# then the ratios and the targets. Our patch is the archive and its manifest, both counted; the
# line under each pair says how much of that is not the delta itself. Every result is compared
# with the new file.
# Usage: bench/delta.sh [NAVIK] [RUNS]   (NAVIK defaults to build/native/tools/navik)
# Environment: NAVIK_BENCH_LARGE=1 adds the 1 GiB pair (apply memory; minutes of work and some
# 5 GB of disk, made once and kept), measured once, without bsdiff, whose making needs some 17
# times the old file in memory, and without xz (some 20 minutes), with zstd at -3.
# DELTA_PAIRS=DIR keeps the pairs there (default /tmp/navik-bench-delta).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
navik=${1:-$here/../build/native/tools/navik}
navik=$(cd "$(dirname "$navik")" && pwd)/$(basename "$navik")
runs=${2:-3}
[ -x "$navik" ] || { echo "no navik at $navik (build the navik target first)" >&2; exit 2; }
"$navik" diff --help 2>&1 | grep -q -- --delta || { echo "$navik makes no deltas (navik diff has no --delta)" >&2; exit 2; }
for tool in xdelta3 bsdiff bspatch zstd xz /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/bootstrap installs it)" >&2; exit 2; }
done

pairs=${DELTA_PAIRS:-/tmp/navik-bench-delta}
large=()
[ "${NAVIK_BENCH_LARGE:-}" = 1 ] && large=(--large)
"$here/delta-pairs.py" "$navik" "$pairs" "${large[@]}" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs a command `runs` times (`prepare`, a shell command, untimed before each) and prints its
# best wall-clock time in seconds and its largest peak resident set in MB over the runs.
measure() {
  local prepare=$1 command=$2
  local fastest= largest=0
  for ((i = 0; i < runs; i++)); do
    eval "$prepare"
    /usr/bin/time -f '%e %M' -o "$work/time" bash -c "exec $command" >/dev/null 2>"$work/errors" ||
      { echo "failed: $command" >&2; cat "$work/errors" >&2; exit 1; }
    read -r seconds kilobytes <"$work/time"
    fastest=$(awk -v a="$seconds" -v b="$fastest" 'BEGIN { print (b == "" || a < b) ? a : b }')
    largest=$(awk -v a="$kilobytes" -v b="$largest" 'BEGIN { print (a / 1024 > b) ? a / 1024 : b }')
  done
  echo "$fastest $largest"
}

methods=(navik xdelta3 bsdiff zstd xz)
declare -A label=(
  [navik]="navik diff --delta auto / apply"
  [xdelta3]="xdelta3 -9 -S djw / -d"
  [bsdiff]="bsdiff / bspatch"
  [zstd]="zstd --patch-from --long=31 -19"
  [xz]="xz -6 of the whole new file"
)
declare -A sizes makes applies  # per pair and method: bytes; "seconds MB"

run_pair() {
  local pair=$1 name=$2 pair_runs=$3
  local old=$pairs/$pair/old/$name new=$pairs/$pair/new/$name
  local p=$work/$pair
  mkdir -p "$p"
  cat "$old" "$new" >/dev/null  # warm the page cache
  local saved_runs=$runs
  runs=$pair_runs
  for method in "${methods[@]}"; do
    local patch=$p/$method.patch out=$p/$method.out make apply prepare_apply=":"
    case $method in
      navik)
        patch=$p/patch.nvk
        make="'$navik' diff '$pairs/$pair/old' '$pairs/$pair/new' -o '$patch' --delta auto"
        prepare_apply="rm -rf '$p/target' && cp -r '$pairs/$pair/old' '$p/target'"
        apply="'$navik' apply '$patch' --target '$p/target'"
        out=$p/target/$name ;;
      xdelta3)
        make="xdelta3 -9 -S djw -f -e -s '$old' '$new' '$patch'"
        apply="xdelta3 -f -d -s '$old' '$patch' '$out'" ;;
      bsdiff)
        [ "$pair" = large ] && continue
        make="bsdiff '$old' '$new' '$patch'"
        apply="bspatch '$old' '$out' '$patch'" ;;
      zstd)
        # The 1 GiB pair at -3: at -19 zstd takes some 20 minutes and 3.5 GB there, and the
        # figure that pair is for, the apply memory, does not depend on the level.
        local level=-19
        [ "$pair" = large ] && level=-3
        make="zstd -q -f $level --long=31 --patch-from='$old' '$new' -o '$patch'"
        apply="zstd -q -f -d --long=31 --patch-from='$old' '$patch' -o '$out'" ;;
      xz)
        [ "$pair" = large ] && continue
        make="xz -6 -T1 -c '$new' > '$patch'"
        apply="xz -d -c '$patch' > '$out'" ;;
    esac
    makes[$pair,$method]=$(measure "rm -f '$patch'" "$make")
    applies[$pair,$method]=$(measure "$prepare_apply" "$apply")
    cmp -s "$out" "$new" || { echo "$pair: ${label[$method]} did not give the new file" >&2; exit 1; }
    sizes[$pair,$method]=$(stat -c %s "$patch")
    [ "$method" = navik ] && sizes[$pair,navik]=$((sizes[$pair,navik] + $(stat -c %s "$patch.manifest")))
    rm -f "$out"
  done
  runs=$saved_runs

  # What our patch holds besides the delta: the manifest, and the archive around the entry.
  local manifest delta
  manifest=$(stat -c %s "$p/patch.nvk.manifest")
  delta=$("$navik" diff "$pairs/$pair/old" "$pairs/$pair/new" --list | sed -n 's/.*rebuilt from deltas (\([0-9]*\) bytes).*/\1/p')

  local old_size new_size
  old_size=$(stat -c %s "$old")
  new_size=$(stat -c %s "$new")
  printf '\npair %s: %s, old %d bytes, new %d bytes; best time and largest memory of %d run(s)\n' \
    "$pair" "$name" "$old_size" "$new_size" "$pair_runs"
  printf '%-34s %12s %8s %9s %9s %9s %9s\n' "" "patch (B)" "of new" "make (s)" "make MB" "apply (s)" "apply MB"
  for method in "${methods[@]}"; do
    [ -n "${sizes[$pair,$method]:-}" ] || continue
    read -r make_s make_mb <<<"${makes[$pair,$method]}"
    read -r apply_s apply_mb <<<"${applies[$pair,$method]}"
    local name_of=${label[$method]}
    [ "$pair/$method" = large/zstd ] && name_of=${name_of/-19/-3}
    printf '%-34s %12d %7.2f%% %9.2f %9.1f %9.2f %9.1f\n' "$name_of" "${sizes[$pair,$method]}" \
      "$(awk -v a="${sizes[$pair,$method]}" -v b="$new_size" 'BEGIN { print 100 * a / b }')" \
      "$make_s" "$make_mb" "$apply_s" "$apply_mb"
  done
  printf 'navik: of its %d bytes, the delta %s, the manifest %d and the archive around the entry %d\n' \
    "${sizes[$pair,navik]}" "${delta:-0 (the file went whole)}" "$manifest" \
    "$((sizes[$pair,navik] - manifest - ${delta:-0}))"
  printf 'navik / peer: patch size'
  for method in xdelta3 bsdiff zstd xz; do
    [ -n "${sizes[$pair,$method]:-}" ] || continue
    printf ' %s %.2f' "$method" "$(awk -v a="${sizes[$pair,navik]}" -v b="${sizes[$pair,$method]}" 'BEGIN { print a / b }')"
  done
  ratio() { awk -v a="$1" -v b="$2" 'BEGIN { print (b > 0) ? a / b : 0 }'; }
  printf '; make time bsdiff %.2f xdelta3 %.2f; apply time xdelta3 %.2f\n' \
    "$(ratio "${makes[$pair,navik]% *}" "${makes[$pair,bsdiff]:-0}")" \
    "$(ratio "${makes[$pair,navik]% *}" "${makes[$pair,xdelta3]% *}")" \
    "$(ratio "${applies[$pair,navik]% *}" "${applies[$pair,xdelta3]% *}")"
}

printf 'navik: %s; %d processors, load %s\n' "$navik" "$(nproc)" "$(cut -d' ' -f1-3 /proc/loadavg)"
run_pair exe navik "$runs"
run_pair archive data.nvk "$runs"
run_pair tar game.tar "$runs"
[ ${#large[@]} -gt 0 ] && run_pair large game.bin 1

# The targets, each over the pairs it names.
verdict() { [ "$1" = 1 ] && echo met || echo missed; }
no_larger=1 smallest=0 faster_make=1 faster_apply=1
for pair in exe archive tar; do
  ours=${sizes[$pair,navik]}
  ((ours <= sizes[$pair,xdelta3])) || no_larger=0
  ((ours <= sizes[$pair,xdelta3] && ours <= sizes[$pair,bsdiff] && ours <= sizes[$pair,zstd])) && smallest=$((smallest + 1))
  awk -v a="${makes[$pair,navik]% *}" -v b="${makes[$pair,bsdiff]% *}" 'BEGIN { exit !(a < b) }' || faster_make=0
  awk -v a="${applies[$pair,navik]% *}" -v b="${applies[$pair,xdelta3]% *}" 'BEGIN { exit !(a <= b) }' || faster_apply=0
done
printf '\ntargets: no larger than xdelta3 on every pair: %s; no larger than the smallest peer on two of three: %s (%d); ' \
  "$(verdict $no_larger)" "$(verdict $((smallest >= 2)))" "$smallest"
printf 'making faster than bsdiff: %s; applying as fast as xdelta3 -d: %s' "$(verdict $faster_make)" "$(verdict $faster_apply)"
if [ ${#large[@]} -gt 0 ]; then
  printf '; apply memory on the 1 GiB pair at most 64 MB: %s (%.1f MB)\n' \
    "$(verdict "$(awk -v a="${applies[large,navik]#* }" 'BEGIN { print (a <= 64) ? 1 : 0 }')")" "${applies[large,navik]#* }"
else
  printf '; apply memory on 1 GiB: not measured (NAVIK_BENCH_LARGE=1)\n'
fi
