#!/usr/bin/env python3
"""Makes two versions of a game from one tree, as a studio's builds 1.00 and 1.01 differ: the
old version is a copy of the tree; the new one changes 5 % of its files (half keep their size,
half grow), removes 1 %, adds new files (1 % of the count, a few in a new directory) and moves
a few files to another directory. Deterministic. Usage: diff-pair.py TREE OUT_DIR; the pair is
OUT_DIR/old and OUT_DIR/new (made anew)."""
import hashlib
import os
import shutil
import sys


def files_of(root):
    found = []
    for directory, _, names in os.walk(root):
        found.extend(os.path.relpath(os.path.join(directory, n), root) for n in names)
    return sorted(found)


def pick(path, salt):
    """A stable choice per file, independent of the machine's file order."""
    return int.from_bytes(hashlib.sha256((salt + path).encode()).digest()[:4], "little") % 1000


def main():
    tree, out = sys.argv[1], sys.argv[2]
    old, new = os.path.join(out, "old"), os.path.join(out, "new")
    shutil.rmtree(out, ignore_errors=True)
    shutil.copytree(tree, old)
    shutil.copytree(tree, new)
    files = files_of(new)
    changed = removed = moved = 0
    for path in files:
        choice = pick(path, "version")
        full = os.path.join(new, path)
        if choice < 50:  # 5 % changed
            data = bytearray(open(full, "rb").read())
            if choice % 2 == 0 and data:
                middle = len(data) // 2
                data[middle] ^= 0x55  # same size, one byte other
            else:
                data += b"1.01 " * 64
            open(full, "wb").write(bytes(data))
            changed += 1
        elif choice < 60:  # 1 % removed
            os.remove(full)
            removed += 1
        elif choice < 63:  # 0.3 % moved to a directory of the new version
            target = os.path.join(new, "moved", path)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.move(full, target)
            moved += 1
    added = max(1, len(files) // 100)
    for i in range(added):
        folder = os.path.join(new, "data", "added" if i % 10 else "new-in-1.01")
        os.makedirs(folder, exist_ok=True)
        seed = hashlib.sha256(str(i).encode()).digest()
        open(os.path.join(folder, f"file{i:04d}.dat"), "wb").write(seed * (64 + i % 512))
    print(f"{out}: {len(files)} files; {changed} changed, {removed} removed, {moved} moved, {added} added",
          file=sys.stderr)


if __name__ == "__main__":
    main()
