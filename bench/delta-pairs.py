#!/usr/bin/env python3
"""Makes the pairs of files on which binary deltas are measured, from real data, deterministically
(fixed seeds, fixed times): each pair is OUT_DIR/PAIR/old/NAME and OUT_DIR/PAIR/new/NAME, the
same name in two one-file directories, as two versions of a game hold one file.

  exe      two builds of navik from two commits of this repository, the commit that brought
           `navik diff` and its parent (a real code change), each built with the native preset
           in the same scratch tree and stripped, as a shipped executable is
  archive  the benchmark corpus packed with `navik pack --encode raw`, then 3 % of its files
           edited inside (bytes overwritten, inserted and deleted; not replaced wholesale) and
           packed again, as a game's data archive changes between two versions
  tar      the corpus as one tar, then scattered edits, insertions and deletions in it
  large    (with --large) the corpus's tar repeated, each copy with edits of its own, to 1 GiB,
           and the same with scattered edits again: a large pair that no tool can keep whole in
           a small memory, yet not trivially compressible

Usage: delta-pairs.py NAVIK [OUT_DIR] [--large]   (OUT_DIR defaults to /tmp/navik-bench-delta;
prints OUT_DIR). A finished pair is reused; remove its directory to make it anew. The builds of
pair exe go through ccache when the environment names it."""
import hashlib
import io
import os
import random
import shutil
import subprocess
import sys
import tarfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
# The commit that brought `navik diff` (the new build) and its parent (the old one).
NEW_COMMIT = "e42a79f"
OLD_COMMIT = NEW_COMMIT + "^"
OLD_TIME = 1_765_000_000  # the files' modification times in the old and the new version
NEW_TIME = 1_766_000_000
LARGE_SIZE = 1 << 30


def corpus_files(tree):
    found = []
    for directory, _, names in os.walk(tree):
        found.extend(os.path.relpath(os.path.join(directory, n), tree) for n in names)
    return sorted(found)


def pick(path, salt):
    """A stable choice per file out of 1000, independent of the machine's file order."""
    return int.from_bytes(hashlib.sha256((salt + path).encode()).digest()[:4], "little") % 1000


def edited(data, rng, edits, longest):
    """DATA with EDITS edits at scattered places, in equal shares: a run overwritten, new bytes
    inserted (half of them random, half a block copied from elsewhere in DATA, as moved code
    or content is), a run deleted. Runs are 1 to LONGEST bytes."""
    if not data:
        return bytes(rng.randbytes(rng.randint(1, longest)))
    places = sorted(rng.randrange(len(data)) for _ in range(edits))
    pieces, at = [], 0
    for place in places:
        if place < at:
            continue
        pieces.append(data[at:place])
        length = rng.randint(1, longest)
        kind = rng.randrange(3)
        if kind == 0:  # overwrite
            pieces.append(rng.randbytes(min(length, len(data) - place)))
            at = place + min(length, len(data) - place)
        elif kind == 1:  # insert
            if rng.randrange(2):
                pieces.append(rng.randbytes(length))
            else:
                source = rng.randrange(len(data))
                pieces.append(data[source:source + length])
            at = place
        else:  # delete
            at = min(len(data), place + length)
    pieces.append(data[at:])
    return b"".join(pieces)


def finished(pair_dir):
    return os.path.exists(os.path.join(pair_dir, ".complete"))


def finish(pair_dir, name, old, new):
    """Writes OLD and NEW (bytes, or a function writing into an open file) as the pair."""
    for side, content in (("old", old), ("new", new)):
        os.makedirs(os.path.join(pair_dir, side), exist_ok=True)
        path = os.path.join(pair_dir, side, name)
        if callable(content):
            with open(path, "wb") as out:
                content(out)
        else:
            with open(path, "wb") as out:
                out.write(content)
        os.utime(path, (OLD_TIME if side == "old" else NEW_TIME,) * 2)
    open(os.path.join(pair_dir, ".complete"), "w").close()


def build_navik(commit, source):
    """navik of COMMIT built with the native preset in SOURCE (the same path for both builds,
    so that the paths compiled into them agree and the second build reuses the first's cache)."""
    shutil.rmtree(source, ignore_errors=True)
    os.makedirs(source)
    archive = subprocess.run(["git", "-C", REPO, "archive", commit], check=True, capture_output=True).stdout
    subprocess.run(["tar", "-x", "-C", source], input=archive, check=True)
    quiet = {"stdout": subprocess.DEVNULL}
    subprocess.run(["cmake", "--preset", "native"], cwd=source, check=True, **quiet)
    subprocess.run(["nice", "cmake", "--build", "--preset", "native", "--target", "navik", "--", "-s"],
                   cwd=source, check=True, **quiet)
    stripped = os.path.join(source, "navik.stripped")
    subprocess.run(["strip", "--strip-all", "-o", stripped, os.path.join(source, "build/native/tools/navik")],
                   check=True)
    data = open(stripped, "rb").read()
    shutil.rmtree(source)
    return data


def make_exe(out):
    pair = os.path.join(out, "exe")
    if finished(pair):
        return
    source = os.path.join(out, "src")
    old = build_navik(OLD_COMMIT, source)
    new = build_navik(NEW_COMMIT, source)
    finish(pair, "navik", old, new)


def copy_tree(tree, target):
    shutil.rmtree(target, ignore_errors=True)
    shutil.copytree(tree, target)
    for directory, _, names in os.walk(target):
        for name in names:
            os.utime(os.path.join(directory, name), (OLD_TIME, OLD_TIME))


def settle_directories(tree):
    """The directories' times as the old version had them, which editing their files changed."""
    for directory, _, _ in os.walk(tree):
        os.utime(directory, (OLD_TIME, OLD_TIME))


def pack(navik, tree, archive):
    subprocess.run([navik, "pack", tree, "-o", archive, "--encode", "raw"], check=True,
                   stdout=subprocess.DEVNULL)
    return open(archive, "rb").read()


def make_archive(navik, corpus, out):
    pair = os.path.join(out, "archive")
    if finished(pair):
        return
    scratch = os.path.join(out, "scratch")
    shutil.rmtree(scratch, ignore_errors=True)
    old_tree, new_tree = os.path.join(scratch, "old"), os.path.join(scratch, "new")
    copy_tree(corpus, old_tree)
    copy_tree(corpus, new_tree)
    changed = 0
    files = corpus_files(new_tree)
    for path in files:
        if pick(path, "archive") >= 30:  # 3 % of the files
            continue
        full = os.path.join(new_tree, path)
        data = open(full, "rb").read()
        rng = random.Random(path)
        open(full, "wb").write(edited(data, rng, rng.randint(1, 4), 256))
        os.utime(full, (NEW_TIME, NEW_TIME))
        changed += 1
    settle_directories(old_tree)
    settle_directories(new_tree)
    old = pack(navik, old_tree, os.path.join(scratch, "old.nvk"))
    new = pack(navik, new_tree, os.path.join(scratch, "new.nvk"))
    shutil.rmtree(scratch)
    finish(pair, "data.nvk", old, new)
    print(f"archive: {len(files)} files, {changed} edited", file=sys.stderr)


def corpus_tar(corpus):
    """The corpus as one tar, the same bytes on any machine that has the same corpus."""
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.GNU_FORMAT) as tar:
        for path in corpus_files(corpus):
            info = tar.gettarinfo(os.path.join(corpus, path), arcname="game/" + path)
            info.mtime, info.uid, info.gid, info.uname, info.gname, info.mode = OLD_TIME, 0, 0, "", "", 0o644
            with open(os.path.join(corpus, path), "rb") as content:
                tar.addfile(info, content)
    return buffer.getvalue()


def scattered(data, seed):
    """One edit per 100 KB on average, runs of up to 4 KiB."""
    rng = random.Random(seed)
    return edited(data, rng, max(1, len(data) // 100_000), 4096)


def make_tar(corpus, out):
    pair = os.path.join(out, "tar")
    if finished(pair):
        return
    old = corpus_tar(corpus)
    finish(pair, "game.tar", old, scattered(old, "tar"))


def make_large(corpus, out):
    pair = os.path.join(out, "large")
    if finished(pair):
        return
    tar = corpus_tar(corpus)
    copies = -(-LARGE_SIZE // len(tar))

    def old_copy(i):
        return scattered(tar, f"large-old-{i}")

    def write_old(stream):
        for i in range(copies):
            stream.write(old_copy(i))

    def write_new(stream):
        for i in range(copies):
            stream.write(scattered(old_copy(i), f"large-new-{i}"))

    finish(pair, "game.bin", write_old, write_new)


def main():
    arguments = [a for a in sys.argv[1:] if a != "--large"]
    if not arguments:
        sys.exit(__doc__)
    navik = os.path.abspath(arguments[0])
    out = os.path.abspath(arguments[1] if len(arguments) > 1 else "/tmp/navik-bench-delta")
    corpus = subprocess.run([os.path.join(HERE, "archive-corpus.py")], check=True, capture_output=True,
                            text=True).stdout.strip()
    corpus = os.path.join(corpus, "game")
    os.makedirs(out, exist_ok=True)
    make_tar(corpus, out)
    make_archive(navik, corpus, out)
    make_exe(out)
    if "--large" in sys.argv[1:]:
        make_large(corpus, out)
    print(out)


if __name__ == "__main__":
    main()
