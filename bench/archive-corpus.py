#!/usr/bin/env python3
"""Builds a deterministic tree shaped like a game's patch payload from files that the machine's
packages ship: Windows DLLs (Wine), PNG images, fonts, XML/HTML/text documents and WAV sound,
about 38 MB in a few thousand files. Usage: archive-corpus.py [OUT_DIR] (default
/tmp/navik-bench-corpus). The tree is OUT_DIR/game; a finished tree is reused."""
import hashlib
import os
import shutil
import sys

# (folder in the tree, where to look, suffixes, byte budget)
SOURCES = [
    ("bin", ["/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"], (".dll",), 18_000_000),
    ("data/image", ["/usr/share"], (".png",), 8_000_000),
    ("data/font", ["/usr/share/fonts"], (".ttf", ".otf", ".pfb"), 5_000_000),
    ("data/text", ["/usr/share/doc", "/usr/share/xml", "/usr/share/mime"], (".xml", ".html", ".txt"), 6_000_000),
    ("data/sound", ["/usr", "/opt"], (".wav",), 3_000_000),
]
LARGEST = 4_000_000


def candidates(roots, suffixes):
    found = []
    for root in roots:
        for directory, _, names in os.walk(root):
            found.extend(os.path.join(directory, n) for n in names if n.endswith(suffixes))
    return sorted(found)


def build(out):
    shutil.rmtree(out, ignore_errors=True)
    for folder, roots, suffixes, budget in SOURCES:
        target = os.path.join(out, "game", folder)
        os.makedirs(target, exist_ok=True)
        used = 0
        for path in candidates(roots, suffixes):
            try:
                if os.path.islink(path) or not os.path.isfile(path):
                    continue
                size = os.path.getsize(path)
            except OSError:
                continue
            if size == 0 or size >= LARGEST or used + size > budget:
                continue
            # A short hash of the source path keeps equal base names apart.
            name = hashlib.md5(path.encode()).hexdigest()[:6] + "_" + os.path.basename(path)
            shutil.copyfile(path, os.path.join(target, name))
            used += size
    open(os.path.join(out, ".complete"), "w").close()


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "/tmp/navik-bench-corpus"
    if not os.path.exists(os.path.join(out, ".complete")):
        build(out)
    print(out)


if __name__ == "__main__":
    main()
