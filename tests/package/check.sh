#!/usr/bin/env bash
# The packages of scripts/package as a user gets them. The .deb: lintian finds no error in it,
# its version is navik's, and unpacked into a scratch root (dpkg -x) its navik alone makes an
# installer of the sample patch with the stub the package carries and applies it to a copy of
# the sample game. The .tar.gz holds the same tree; the .zip holds navik.exe with the stub beside it.
# Usage: tests/package/check.sh PACKAGES-DIR
set -euo pipefail
packages=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
deb=$(ls "$packages"/navik_*_amd64.deb)

echo "lintian $(basename "$deb")"
lintian --fail-on error --suppress-tags-from-file /dev/null "$deb"
version=$(dpkg-deb -f "$deb" Version)
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *libc6* && $depends == *libstdc++6* ]] || { echo "Depends lacks what dpkg-shlibdeps finds: $depends"; exit 1; }

dpkg -x "$deb" "$work/root"
navik=$work/root/usr/bin/navik
[ "$("$navik" --version)" = "navik $version" ] || { echo "navik --version is not the package's $version"; exit 1; }
zcat "$work/root/usr/share/man/man1/navik.1.gz" | grep -q "navik $version" || { echo "the manual lacks $version"; exit 1; }
bash -c "source '$work/root/usr/share/bash-completion/completions/navik' && complete -p navik" >/dev/null
test -f "$work/root/usr/share/doc/navik/navik-json.schema.json"

made=$("$navik" installer "$root/sample/patch" -o "$work/patch.exe" --title ネムリカ --version 1.01)
echo "$made"
[[ $made == *"from the stub $work/root/usr/bin/../share/navik/patch-stub.exe" ]] ||
  { echo "navik did not take the stub of its package"; exit 1; }
cp -r "$root/sample/game" "$work/game"
"$navik" apply "$work/patch.exe" --target "$work/game"
(cd "$root/sample/patch" && find . -type f) | while read -r file; do
  cmp "$root/sample/patch/$file" "$work/game/$file"
done
grep -q '更新履歴.txt' "$work/game/uninst.log" || { echo "the new file is not in uninst.log"; exit 1; }

tarball=$(ls "$packages"/navik-"$version"-linux-x86_64.tar.gz)
listed=$(tar -tzf "$tarball")
for file in bin/navik share/navik/patch-stub.exe share/man/man1/navik.1.gz lib/cmake/Qar/QarConfig.cmake; do
  grep -q "/$file\$" <<<"$listed" || { echo "$(basename "$tarball") lacks $file"; exit 1; }
done
python3 - "$packages/navik-$version-win64.zip" <<'END'
import sys, zipfile
names = sorted(name.split("/", 1)[1] for name in zipfile.ZipFile(sys.argv[1]).namelist() if not name.endswith("/"))
if names != ["navik.exe", "patch-stub.exe"]:
    sys.exit(f"{sys.argv[1]} holds {names}, not navik.exe and patch-stub.exe")
END
echo "packages of navik $version: fine"
