#!/usr/bin/env bash
# navik apply of a one-file patch against a game whose uninstall log records a million files
# (~50 MB, bench/biglog.py): the run reads the log, records the file and writes the log back.
# Printed beside it, from the same run: the same apply to a game without a log (what the log
# costs on top) and xmllint --noout reading the same log (libxml2), each with its peak memory.
# Usage: bench/biglog.sh [NAVIK] [RUNS]   (NAVIK defaults to build/native/tools/navik)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
navik=${1:-$here/../build/native/tools/navik}
runs=${2:-3}
[ -x "$navik" ] || { echo "no navik at $navik (build the navik target first)" >&2; exit 2; }
command -v xmllint >/dev/null || { echo "xmllint (libxml2-utils) is missing" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time (GNU time) is missing" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/patch" "$work/game"
head -c 100000 /dev/urandom >"$work/patch/new_scene.dat"
"$navik" pack "$work/patch" -o "$work/p.nvk" >/dev/null 2>&1
game=$(cd "$work/game" && pwd -P)
"$here/biglog.py" "$game" "$work/uninst.log"
bytes=$(stat -c %s "$work/uninst.log")
elements=$(grep -c '<file ' "$work/uninst.log")
printf 'log: %.1f MB, %d file elements; best of %d runs (peak memory of that run)\n\n' \
  "$(echo "$bytes" | awk '{print $1 / 1e6}')" "$elements" "$runs"

# Best wall time and its run's peak resident size (MB) of the command, after `prepare`.
best() {
  local prepare=$1; shift
  local fastest= memory=
  for ((i = 0; i < runs; i++)); do
    eval "$prepare"
    /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
    read -r t kb <"$work/time"
    if [ -z "$fastest" ] || awk "BEGIN {exit !($t < $fastest)}"; then fastest=$t memory=$((kb / 1024)); fi
  done
  echo "$fastest $memory"
}

read -r with_s with_mb < <(best "rm -f '$game'/* && cp '$work/uninst.log' '$game/uninst.log'" \
  "$navik" apply "$work/p.nvk" --target "$game")
grep -q '<file path="new_scene.dat"/>' "$game/uninst.log" || { echo "the file was not recorded in the log" >&2; exit 1; }
[ "$(stat -c %s "$game/uninst.log")" -gt "$bytes" ] || { echo "the log lost text" >&2; exit 1; }
read -r without_s without_mb < <(best "rm -f '$game'/*" "$navik" apply "$work/p.nvk" --target "$game")
read -r lint_s lint_mb < <(best ":" xmllint --noout "$work/uninst.log")

printf '%-34s %9s %9s\n' "" "time (s)" "peak (MB)"
printf '%-34s %9.2f %9d\n' "navik apply, game with the log" "$with_s" "$with_mb"
printf '%-34s %9.2f %9d\n' "navik apply, game without a log" "$without_s" "$without_mb"
printf '%-34s %9.2f %9d\n' "xmllint --noout of the log" "$lint_s" "$lint_mb"
printf '\nratio to xmllint: time %.2f, memory %.2f; memory / log size %.1f\n' \
  "$(echo "$with_s $lint_s" | awk '{print $1 / $2}')" "$(echo "$with_mb $lint_mb" | awk '{print $1 / $2}')" \
  "$(echo "$with_mb $bytes" | awk '{print $1 * 1048576 / $2}')"
printf '(target: at most 2 s and 3x the log in memory, the log read once)\n'
