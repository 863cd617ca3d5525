#!/usr/bin/env bash
# The library's code conversion against glibc iconv on the same Japanese text in the same run.
# Usage: bench/codeconv.sh [BENCH_CODECONV] [RUNS]   (defaults to build/native/bench/bench_codeconv)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bench=${1:-$here/../build/native/bench/bench_codeconv}
runs=${2:-20}
[ -x "$bench" ] || { echo "no benchmark at $bench (build the bench_codeconv target first)" >&2; exit 2; }
corpus=$("$here/codeconv-corpus.py")
exec "$bench" "$corpus" "$runs"
