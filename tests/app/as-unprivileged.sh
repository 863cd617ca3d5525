#!/usr/bin/env bash
# Runs a test program as an unprivileged user: root may write to read-only files and directories,
# so the cases that expect a refusal skip themselves under root and are run here once more.
#   tests/app/as-unprivileged.sh TEST-PROGRAM [ARGUMENTS...]
# Exit code 77 (skipped) where the tests do not run as root: their ordinary run covers them.
set -euo pipefail
[ "$(id -u)" = 0 ] || exit 77
program=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The program's own folder may be closed to other users; a copy in a folder of its own is not.
cp "$program" "$work/"
chmod 755 "$work" && mkdir -m 777 "$work/tmp"
output=$(cd "$work" && setpriv --reuid=65534 --regid=65534 --clear-groups \
  env TMPDIR="$work/tmp" "$work/$(basename "$program")" "$@" 2>&1) || { echo "$output"; exit 1; }
echo "$output"
# A case that still skips did not show the refusal it is for.
if grep -q "^\[  SKIPPED \]" <<<"$output"; then echo "a case skipped as an unprivileged user too"; exit 1; fi
