#!/usr/bin/env python3
"""Builds the library's code tables from Python's cp932 and euc_jp codecs, and the upper-case
table of file names from Python's own case mapping.

Writes text/generated/CodeTables.cpp (the decode and the encode table),
text/generated/UpperCaseTable.cpp (each UTF-16 unit that str.upper turns into one other unit of
the 16-bit range that lowers back to it; "ß", whose upper case is two letters, stays itself) and,
through a separate
path that dumps the codecs as they are, tests/data/codeconv/reference.txt, against which the tests
check the tables. Run from anywhere; the output is deterministic. With --root, both files go under
that directory instead of the repository (scripts/check-generated compares them there).

    scripts/gen-code-tables.py [--root DIR]
"""
import argparse
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Rows of the table besides the JIS X 0208 part: the NEC special row and the first user row.
NEC_ROW = 0x2D
USER_ROW = 0x7F
# NEC cells that duplicate row-0x22 symbols; the table leaves them empty.
NEC_DUPLICATES = (0x2D70, 0x2D71, 0x2D72, 0x2D75, 0x2D76, 0x2D77, 0x2D7A, 0x2D7B, 0x2D7C)
# NEC-selected IBM extensions: left out.
IBM_ROWS = range(0x79, 0x7D)
# JIS X 0212 cells that may fill cells that code page 932 leaves empty.
FILL_ROWS = (0x22, 0x26, 0x27, 0x29, 0x2A, 0x2B, 0x4F)
FILL_EXCLUDED = (0x2237,)
# Further sources for codes that are already in the table.
EXTRA_SOURCES = {0x00A2: 0x2171, 0x00A3: 0x2172, 0x00A5: 0x5C, 0x00AC: 0x224C,
                 0x2016: 0x2142, 0x203E: 0x7E, 0x301C: 0x2141}
# The code that wins where two cells decode to the same unit.
PREFERRED = {0x2116: 0x2D62}


def jis_to_sjis(code):
    row, column = code >> 8, code & 0xFF
    lead = ((row - 0x21) >> 1) + 0x81
    if row >= 0x5F:
        lead += 0x40
    if row & 1:
        trail = column + 0x1F
        if trail > 0x7E:
            trail += 1
    else:
        trail = column + 0x7E
    return bytes([lead, trail])


def decode_one(data, codec):
    try:
        text = data.decode(codec)
    except UnicodeDecodeError:
        return None
    return ord(text) if len(text) == 1 else None


def jis_cells(last_row=0x7E):
    return [(row << 8) | column for row in range(0x21, last_row + 1) for column in range(0x21, 0x7F)]


def build_decode():
    table = {}
    for byte in range(0x100):
        unit = decode_one(bytes([byte]), "cp932")
        if unit:
            table[byte] = unit
    for code in jis_cells(USER_ROW):
        row = code >> 8
        if row in IBM_ROWS or code in NEC_DUPLICATES or (row > 0x74 and row != USER_ROW):
            continue
        unit = decode_one(jis_to_sjis(code), "cp932")
        if unit:
            table[code] = unit
    for code in jis_cells():
        if code >> 8 in FILL_ROWS and code not in table and code not in FILL_EXCLUDED:
            unit = decode_one(bytes([0x8F, (code >> 8) | 0x80, (code & 0xFF) | 0x80]), "euc_jp")
            if unit:
                table[code] = unit
    return table


def build_encode(decode):
    table = {}
    for code, unit in sorted(decode.items()):
        table.setdefault(unit, code)
    # Units below 0x80 are never looked up but keep the inverse whole.
    for byte in range(0x80):
        table[byte] = byte
    for unit, code in PREFERRED.items():
        assert decode[code] == unit
        table[unit] = code
    for unit, code in EXTRA_SOURCES.items():
        assert unit not in table
        table[unit] = code
    for code in jis_cells():
        unit = decode_one(bytes([0x8F, (code >> 8) | 0x80, (code & 0xFF) | 0x80]), "euc_jp")
        if unit and unit not in table:
            table[unit] = code
    del table[0]
    return table


def runs(table):
    """Yields (first index, ascending, values) runs of non-zero cells that stay inside a page;
    stretches of four or more ascending values become one ascending run."""
    indexes = sorted(table)
    i = 0
    while i < len(indexes):
        j = i
        while j + 1 < len(indexes) and indexes[j + 1] == indexes[j] + 1 and indexes[j + 1] & 0xFF:
            j += 1
        start = indexes[i]
        values = [table[index] for index in indexes[i:j + 1]]
        listed = 0
        k = 0
        while k < len(values):
            step = 1
            while k + step < len(values) and values[k + step] == values[k] + step:
                step += 1
            if step < 4:
                k += 1
                continue
            if listed < k:
                yield start + listed, False, values[listed:k]
            yield start + k, True, values[k:k + step]
            k += step
            listed = k
        if listed < len(values):
            yield start + listed, False, values[listed:]
        i = j + 1


def varint(value):
    """Seven bits a byte, low first; the top bit set on every byte but the last."""
    out = []
    while value >= 0x80:
        out.append(0x80 | value & 0x7F)
        value >>= 7
    out.append(value)
    return out


def signed(value):
    """A signed difference as an unsigned number: 0, -1, 1, -2, 2... as 0, 1, 2, 3, 4..."""
    return value * 2 if value >= 0 else -value * 2 - 1


def emit_runs(name, table):
    """The runs as bytes: per run, the distance of its first cell from the end of the run before,
    then count * 2 + 1 for an ascending run or count * 2 for a listed one, then the values (one for
    an ascending run), each as its difference from the value before (the last of the run before
    for the first); numbers as varints, differences signed."""
    data = []
    end = 0
    last = 0
    for start, ascending, values in runs(table):
        data += varint(start - end) + varint(len(values) * 2 + (1 if ascending else 0))
        for value in values[:1] if ascending else values:
            data += varint(signed(value - last))
            last = value
        if ascending:
            last = values[0] + len(values) - 1
        end = start + len(values)
    lines = []
    for i in range(0, len(data), 16):
        lines.append("    " + " ".join(f"0x{b:02X}," for b in data[i:i + 16]))
    return f"constexpr std::uint8_t {name}[] = {{\n" + "\n".join(lines) + "\n};\n"


def derive_encode(decode):
    """The encode table as the program derives it from the decode table: the lowest code of each
    unit, and each unit below 0x80 itself."""
    table = {}
    for code, unit in sorted(decode.items()):
        table.setdefault(unit, code)
    for byte in range(0x80):
        table[byte] = byte
    table.pop(0, None)
    return table


def write_tables(root, decode, encode):
    derived = derive_encode(decode)
    assert all(unit in encode for unit in derived), "the encode table drops a derived unit"
    # Listed by code, whose supplementary cells come in long runs: half the size of a list by unit.
    exceptions = {code: unit for unit, code in encode.items() if derived.get(unit) != code}
    assert len(exceptions) == sum(1 for unit, code in encode.items() if derived.get(unit) != code), \
        "two exception units share a code"
    decode_source = emit_runs("codeDecodeRuns", decode).replace("constexpr", "extern const", 1)
    exception_source = emit_runs("codeEncodeExceptionRuns", exceptions).replace("constexpr", "extern const", 1)
    text = f"""// Generated by scripts/gen-code-tables.py from Python's cp932 and euc_jp codecs; do not edit.
// The runs are coded as text/CodeTables.h describes. The encode table is the decode table's inverse
// (the lowest code of each unit) overlaid with the exception runs, whose cells are codes and
// whose values are the units that take them.
#include "text/CodeTables.h"

{decode_source}const std::size_t codeDecodeRunsLength = sizeof codeDecodeRuns / sizeof codeDecodeRuns[0];

{exception_source}const std::size_t codeEncodeExceptionRunsLength =
    sizeof codeEncodeExceptionRuns / sizeof codeEncodeExceptionRuns[0];
"""
    directory = os.path.join(root, "text", "generated")
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, "CodeTables.cpp"), "w", encoding="utf-8", newline="\n") as out:
        out.write(text)


def build_upper_case():
    table = {}
    for unit in range(0x10000):
        if 0xD800 <= unit < 0xE000:
            continue
        upper = chr(unit).upper()
        # Only pairs: a letter whose upper case lowers to another letter (dotless ı to I, long
        # ſ to S, title-case ǅ to Ǆ) is a name of its own to Windows.
        if len(upper) == 1 and ord(upper) != unit and ord(upper) <= 0xFFFF and upper.lower() == chr(unit):
            table[unit] = ord(upper)
    return table


def write_upper_case(root, table):
    import unicodedata
    runs_source = emit_runs("upperCaseRuns", table).replace("constexpr", "extern const", 1)
    text = f"""// Generated by scripts/gen-code-tables.py from Python's case mapping
// (Unicode {unicodedata.unidata_version}): each UTF-16 unit whose upper case is one other unit; do not edit.
// The runs are coded as text/CodeTables.h describes.
#include "text/CodeTables.h"

{runs_source}const std::size_t upperCaseRunsLength = sizeof upperCaseRuns / sizeof upperCaseRuns[0];
"""
    directory = os.path.join(root, "text", "generated")
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, "UpperCaseTable.cpp"), "w", encoding="utf-8", newline="\n") as out:
        out.write(text)


def write_reference(root):
    """The codecs as they are, without this library's choices: one line per run of keys,
    "<section> <first key> <value> <value> ...", with "." for a key the codec refuses."""
    sections = []

    def encode(unit, codec):
        try:
            return chr(unit).encode(codec)
        except UnicodeEncodeError:
            return None

    single = {b: decode_one(bytes([b]), "cp932") for b in range(0x100)}
    sections.append(("s", {b: u for b, u in single.items() if u is not None}))
    double = {}
    for lead in list(range(0x81, 0xA0)) + list(range(0xE0, 0xFD)):
        for trail in list(range(0x40, 0x7F)) + list(range(0x80, 0xFD)):
            unit = decode_one(bytes([lead, trail]), "cp932")
            if unit is not None:
                double[(lead << 8) | trail] = unit
    sections.append(("d", double))
    supplement = {}
    for code in jis_cells():
        unit = decode_one(bytes([0x8F, (code >> 8) | 0x80, (code & 0xFF) | 0x80]), "euc_jp")
        if unit is not None:
            supplement[code] = unit
    sections.append(("x", supplement))
    cp932 = {}
    euc = {}
    for unit in range(0x10000):
        if 0xD800 <= unit < 0xE000:
            continue
        data = encode(unit, "cp932")
        if data is not None:
            cp932[unit] = int.from_bytes(data, "big")
        data = encode(unit, "euc_jp")
        if data is not None and len(data) == 3:
            euc[unit] = ((data[1] & 0x7F) << 8) | (data[2] & 0x7F)
    sections.append(("e", cp932))
    sections.append(("f", euc))

    lines = ["# Python " + sys.version.split()[0] + " codecs: s cp932 single bytes, d cp932 byte pairs,",
             "# x euc_jp JIS X 0212 cells, e cp932 encoder, f euc_jp encoder (JIS X 0212 cells only)."]
    for name, table in sections:
        keys = sorted(table)
        i = 0
        while i < len(keys):
            j = i
            # Short gaps stay inside a line as ".".
            while j + 1 < len(keys) and keys[j + 1] - keys[j] <= 4 and keys[j + 1] - keys[i] < 64:
                j += 1
            values = []
            for key in range(keys[i], keys[j] + 1):
                values.append(f"{table[key]:x}" if key in table else ".")
            lines.append(f"{name} {keys[i]:x} " + " ".join(values))
            i = j + 1
    directory = os.path.join(root, "tests", "data", "codeconv")
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, "reference.txt"), "w", encoding="ascii", newline="\n") as out:
        out.write("\n".join(lines) + "\n")


def main():
    parser = argparse.ArgumentParser(description="Builds the library's code tables.")
    parser.add_argument("--root", default=ROOT, help="directory to write under (default: the repository)")
    root = parser.parse_args().root
    decode = build_decode()
    encode = build_encode(decode)
    write_tables(root, decode, encode)
    upper = build_upper_case()
    write_upper_case(root, upper)
    write_reference(root)
    print(f"decode {len(decode)} cells in {len({c >> 8 for c in decode})} pages, "
          f"encode {len(encode)} units in {len({u >> 8 for u in encode})} pages, "
          f"upper case {len(upper)} units in {len({u >> 8 for u in upper})} pages")


if __name__ == "__main__":
    main()
