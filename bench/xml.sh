#!/usr/bin/env bash
# Reading (and writing) a large XML file with the description tree beside xmllint --noout
# (libxml2) on the same file in the same run.
# Usage: bench/xml.sh [BENCH_XML] [FILE] [RUNS]
#   (defaults: build/native/bench/bench_xml, freedesktop's MIME database, 5 runs)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bench=${1:-$here/../build/native/bench/bench_xml}
input=${2:-/usr/share/mime/packages/freedesktop.org.xml}
runs=${3:-5}
[ -x "$bench" ] || { echo "no bench_xml at $bench (build the bench_xml target first)" >&2; exit 2; }
[ -r "$input" ] || { echo "no input file $input" >&2; exit 2; }
command -v xmllint >/dev/null || { echo "xmllint (libxml2-utils) is missing" >&2; exit 2; }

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

bytes=$(stat -c %s "$input")
printf 'input: %s (%.1f MB), best of %d runs\n\n' "$input" "$(echo "$bytes" | awk '{print $1 / 1e6}')" "$runs"
ours=$("$bench" "$input" "$runs")
echo "description tree:"
echo "$ours"
theirs=$(best "xmllint --noout '$input'")
read_s=$(echo "$ours" | awk '/^read/ {print $2}')
printf '\nxmllint --noout: %9.3f s %9.1f MB/s (whole process)\n' "$theirs" "$(echo "$bytes $theirs" | awk '{print $1 / 1e6 / $2}')"
printf 'read time ratio (description tree / xmllint): %.2f\n' "$(echo "$read_s $theirs" | awk '{print $1 / $2}')"
