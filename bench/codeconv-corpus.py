#!/usr/bin/env python3
"""Writes a few MB of real Japanese text for the code-conversion benchmark: the Japanese
translations that the machine's packages ship (/usr/share/locale/ja/LC_MESSAGES/*.mo), one
message per line, only messages that code page 932 can hold, in UTF-8. Usage:
codeconv-corpus.py [OUT_FILE] (default /tmp/navik-codeconv-corpus.txt); prints the file name."""
import gettext
import glob
import sys


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "/tmp/navik-codeconv-corpus.txt"
    lines = []
    for path in sorted(glob.glob("/usr/share/locale/ja/LC_MESSAGES/*.mo")):
        try:
            with open(path, "rb") as catalog:
                messages = gettext.GNUTranslations(catalog)._catalog
        except (OSError, ValueError, UnicodeDecodeError):
            continue
        for key in sorted(messages, key=str):
            text = messages[key]
            if not text or not any(ord(c) >= 0x3000 for c in text):
                continue
            try:
                text.encode("cp932")
            except UnicodeEncodeError:
                continue
            lines.append(text.replace("\r", " ").replace("\n", " "))
    if not lines:
        sys.exit("no Japanese message catalogs under /usr/share/locale/ja")
    with open(out, "w", encoding="utf-8", newline="\n") as file:
        file.write("\n".join(lines) + "\n")
    print(out)


if __name__ == "__main__":
    main()
