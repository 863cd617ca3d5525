#!/usr/bin/env bash
# Installs the library of the build tree BUILD into a scratch prefix, configures and builds the
# consumer project against that prefix alone, and runs it on an archive packed by the tree's
# navik (compressed entries among raw ones) and on the sample game's uninstall log.
# Usage: run.sh BUILD NAVIK CXX-COMPILER
set -euo pipefail
build=$1 navik=$2 compiler=$3
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=$build/tests/consumer-run
rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$work/prefix" --component library >"$work/install.txt"
cmake -S "$here" -B "$work/build" -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_CXX_COMPILER="$compiler" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo ${CMAKE_CXX_COMPILER_LAUNCHER:+-DCMAKE_CXX_COMPILER_LAUNCHER=$CMAKE_CXX_COMPILER_LAUNCHER} \
  >"$work/configure.txt"
cmake --build "$work/build" -- -s >"$work/build.txt"
"$navik" pack "$root/sample/patch" -o "$work/sample.nvk" >/dev/null
"$work/build/qar-consumer" "$work/sample.nvk" "$root/sample/game/uninst.log" >"$work/output.txt"
cat >"$work/expected.txt" <<'END'
data/
data/scenario.dat 38
readme.txt 167
更新履歴.txt 61
log: 2 directories, 5 files
END
diff -u "$work/expected.txt" "$work/output.txt"
