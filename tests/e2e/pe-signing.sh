#!/usr/bin/env bash
# Signing fits the resource writer: an image it wrote is signed with a throw-away self-signed
# certificate and verifies; the writer refuses the signed image unless asked to drop the
# signature, and the image it then writes can be signed and verified again.
#
#   tests/e2e/pe-signing.sh PE_RESOURCE     (the writer program built beside the tests)
# Exit code 77 (skipped) when osslsigncode or openssl is missing.
set -uo pipefail
tool=${1:?usage: pe-signing.sh PE_RESOURCE}
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/pe-signing.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }

for program in osslsigncode openssl; do
  command -v "$program" >/dev/null || { echo "skipped: $program is not installed"; exit 77; }
done

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 2 \
  -subj "/CN=Patch Test Studio" -addext "extendedKeyUsage=codeSigning" >/dev/null 2>&1 || { fail "openssl made no certificate"; exit 1; }
sign() { osslsigncode sign -certs "$work/cert.pem" -key "$work/key.pem" -n "Patch" -in "$1" -out "$2" >"$work/sign.txt" 2>&1; }
verify() { osslsigncode verify -CAfile "$work/cert.pem" -in "$1" >"$work/verify.txt" 2>&1; }
printf 'archive bytes' >"$work/archive.bin"

image=$source_dir/tests/data/pe/resources.exe
"$tool" "$image" "$work/written.exe" --set RT_RCDATA IDR_ARCHIVE 0 "$work/archive.bin" || fail "the writer refused the fixture"
if sign "$work/written.exe" "$work/signed.exe" && verify "$work/signed.exe"; then
  ok "a written image signs and verifies"
else
  fail "signing the written image: $(tail -3 "$work/sign.txt" "$work/verify.txt")"
fi

if "$tool" "$work/signed.exe" "$work/rewritten.exe" --set RT_RCDATA IDR_ARCHIVE 0 "$work/archive.bin" 2>"$work/error.txt"; then
  fail "the writer wrote a signed image without dropping its signature"
elif ! grep -q "signed" "$work/error.txt" || [ -e "$work/rewritten.exe" ]; then
  fail "refusing the signed image: message [$(cat "$work/error.txt")], output left: $([ -e "$work/rewritten.exe" ] && echo yes || echo no)"
else
  ok "the signed image is refused: $(cat "$work/error.txt")"
fi

if "$tool" "$work/signed.exe" "$work/dropped.exe" --drop-signature --set RT_RCDATA IDR_ARCHIVE 0 "$work/archive.bin" &&
   ! verify "$work/dropped.exe" && sign "$work/dropped.exe" "$work/resigned.exe" && verify "$work/resigned.exe"; then
  ok "with the signature dropped, the image is written unsigned and signs and verifies again"
else
  fail "re-signing: $(tail -3 "$work/sign.txt" "$work/verify.txt")"
fi

echo "$failures failed"
[ "$failures" -eq 0 ]
