#!/usr/bin/env python3
"""Generates the fixed bidi and Arabic shaping tables of the class family.

Reads the Debian unicode-data files (Unicode 15.0) and writes
mac/text/bidi/BidiTables.cpp and mac/text/arabic/ArabicShapingTables.cpp.

Bidi classes are frozen at Unicode 5.1: a code point newer than 5.1 is L, and
the few code points whose class changed since 5.1 get their 5.1 class back.
Brackets and mirroring pairs are frozen at Unicode 13.0.

Usage: tools/gen_bidi_tables.py [UNICODE_DIR] [REPO_ROOT]
"""
import os
import sys

UCD = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/unicode"
ROOT = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(__file__), "..")

CLASSES = ["L", "LRE", "LRO", "R", "AL", "RLE", "RLO", "PDF", "EN", "ES", "ET", "AN",
           "CS", "NSM", "BN", "B", "S", "WS", "ON", "LRI", "RLI", "FSI", "PDI"]
CLASS_NUM = {name: i for i, name in enumerate(CLASSES)}

# Code points whose bidi class changed after 5.1, with their 5.1 class.
CLASS_AT_5_1 = {
    0x0600: "AL", 0x0601: "AL", 0x0602: "AL", 0x0603: "AL", 0x06DD: "AL", 0x06DE: "NSM", 0x070F: "BN", 0x0CF1: "ON", 0x0CF2: "ON", 0x1734: "NSM",
    0x17B4: "L", 0x17B5: "L", 0x180E: "WS", 0x1885: "L", 0x1886: "L",
    0x1A1B: "L", 0x302E: "NSM", 0x302F: "NSM",
}

CLASS_AGE = (5, 1)
PAIR_AGE = (13, 0)


def data_lines(name):
    with open(os.path.join(UCD, name), encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                yield [field.strip() for field in line.split(";")]


def parse_range(text):
    if ".." in text:
        a, b = text.split("..")
        return int(a, 16), int(b, 16)
    return int(text, 16), int(text, 16)


def load_ages():
    age = {}
    for fields in data_lines("DerivedAge.txt"):
        lo, hi = parse_range(fields[0])
        version = tuple(int(x) for x in fields[1].split("."))
        for cp in range(lo, min(hi, 0xFFFF) + 1):
            age[cp] = version
    return age


def load_unicode_data():
    """Returns {code point: fields} for the BMP, ranges expanded."""
    entries = {}
    first = None
    for fields in data_lines("UnicodeData.txt"):
        cp = int(fields[0], 16)
        if cp > 0xFFFF:
            continue
        if fields[1].endswith(", First>"):
            first = cp
            continue
        if fields[1].endswith(", Last>"):
            for c in range(first, cp + 1):
                entries[c] = fields
            continue
        entries[cp] = fields
    return entries


def class_map(ages, ucd):
    table = [CLASS_NUM["L"]] * 0x10000
    for cp, fields in ucd.items():
        if ages.get(cp, (99, 0)) > CLASS_AGE:
            continue
        if 0xD800 <= cp <= 0xDFFF:
            continue
        if (0xFDD0 <= cp <= 0xFDEF) or (cp & 0xFFFE) == 0xFFFE:
            continue
        table[cp] = CLASS_NUM[fields[4]]
    for cp, name in CLASS_AT_5_1.items():
        table[cp] = CLASS_NUM[name]
    return table


def brackets(ages):
    rows = []
    for fields in data_lines("BidiBrackets.txt"):
        cp, pair, kind = int(fields[0], 16), int(fields[1], 16), fields[2]
        if ages[cp] <= PAIR_AGE:
            rows.append((cp, pair, 1 if kind == "o" else 2))
    return sorted(rows)


def mirrors(ages):
    rows = []
    for fields in data_lines("BidiMirroring.txt"):
        cp, mirror = int(fields[0], 16), int(fields[1], 16)
        if cp <= 0xFFFF and ages[cp] <= PAIR_AGE:
            rows.append((cp, mirror))
    return sorted(rows)


SHAPING_LETTERS = list(range(0x0621, 0x063B)) + list(range(0x0640, 0x064B)) + [
    0x0698, 0x06CC, 0x0686, 0x067E, 0x06AF, 0x06A9]
NO_FORM = 0xFFFE


def shaping_rows(ucd):
    forms = {}
    tags = {"<isolated>": 0, "<initial>": 1, "<medial>": 2, "<final>": 3}
    for cp, fields in ucd.items():
        if not (0xFB50 <= cp <= 0xFEFF):
            continue
        parts = fields[5].split()
        if len(parts) == 2 and parts[0] in tags:
            key = (int(parts[1], 16), tags[parts[0]])
            # Presentation Forms-B come after -A; the -B form is the common one.
            if key not in forms or cp >= 0xFE70:
                forms[key] = cp
    rows = []
    for letter in SHAPING_LETTERS:
        row = [forms.get((letter, k), NO_FORM) for k in range(4)]
        if letter == 0x0640:
            row = [0x0640] * 4
        if letter == 0x0649:
            row[1] = row[2] = NO_FORM
        rows.append([letter] + row)
    return rows


def write(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    ages = load_ages()
    ucd = load_unicode_data()
    table = class_map(ages, ucd)
    bracket_rows = brackets(ages)
    mirror_rows = mirrors(ages)
    assert len(bracket_rows) == 120, len(bracket_rows)
    assert len(mirror_rows) == 420, len(mirror_rows)
    # The reordering looks mirrors up only for these two classes.
    assert all(table[cp] in (CLASS_NUM["ON"], CLASS_NUM["L"]) for cp, _ in mirror_rows)

    out = ["// Generated by tools/gen_bidi_tables.py from the Unicode data files; do not edit.",
           '#include "BidiTables.h"', "", "namespace tarn::bidi_tables {", "",
           "const uint8_t kClassMap[65536] = {"]
    for start in range(0, 0x10000, 32):
        out.append("    " + ",".join(str(v) for v in table[start:start + 32]) + ",")
    out += ["};", "", "const BracketEntry kBrackets[kBracketCount] = {"]
    out += ["    {0x%04X, 0x%04X, %d}," % r for r in bracket_rows]
    out += ["};", "", "const MirrorEntry kMirrors[kMirrorCount] = {"]
    out += ["    {0x%04X, 0x%04X}," % r for r in mirror_rows]
    out += ["};", "", "}  // namespace tarn::bidi_tables", ""]
    write(os.path.join(ROOT, "mac/text/bidi/BidiTables.cpp"), "\n".join(out))

    rows = shaping_rows(ucd)
    assert len(rows) == 43
    out = ["// Generated by tools/gen_bidi_tables.py from the Unicode data files; do not edit.",
           '#include "ArabicShapingTables.h"', "", "namespace tarn::arabic_tables {", "",
           "// letter, isolated, initial, medial, final; 0xFFFE: no such form",
           "const char16_t kCharsMap[kLetterCount][5] = {"]
    out += ["    {" + ", ".join("0x%04X" % v for v in r) + "}," for r in rows]
    out += ["};", "", "}  // namespace tarn::arabic_tables", ""]
    write(os.path.join(ROOT, "mac/text/arabic/ArabicShapingTables.cpp"), "\n".join(out))


if __name__ == "__main__":
    main()
