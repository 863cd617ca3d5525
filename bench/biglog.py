#!/usr/bin/env python3
# Writes a game's uninstall log of the size a game with a million files leaves (~50 MB): the
# "setup" element, the game's "directory" element naming DIRECTORY, half the files directly in
# it and the rest in 50 nested "directory" elements, each line ended by CR LF as the game's
# installer writes them.
# Usage: bench/biglog.py DIRECTORY OUTPUT [FILES]
import sys

directory, output = sys.argv[1], sys.argv[2]
files = int(sys.argv[3]) if len(sys.argv) > 3 else 1_000_000
top = files // 2
subdirectories = 50
with open(output, "w", encoding="utf-8", newline="") as log:
    log.write('<?xml version="1.0" encoding="utf-8"?>\r\n<setup name="big game">\r\n')
    log.write('\t<directory path="%s">\r\n' % directory.rstrip("/\\"))
    log.write('\t\t<file path="uninst.log"/>\r\n')
    for i in range(top):
        log.write('\t\t<file path="scene_%07d_voice_main_take1.ogg"/>\r\n' % i)
    rest = files - top
    for d in range(subdirectories):
        log.write('\t\t<directory path="data%02d">\r\n' % d)
        for i in range(rest * d // subdirectories, rest * (d + 1) // subdirectories):
            log.write('\t\t\t<file path="image_%07d_full_size_hd.png"/>\r\n' % i)
        log.write("\t\t</directory>\r\n")
    log.write("\t</directory>\r\n</setup>\r\n")
