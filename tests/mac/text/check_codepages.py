#!/usr/bin/env python3
"""Checks every code page of the text objects against independent references.

Usage: check_codepages.py <codepage_dump>

The dump tool prints each page's 256 cells and, for the pages with an encoding
step of their own and the system-encoding pages, the bytes of every BMP unit.
This script does not use the kit's code or tables: published pages are compared
with glibc iconv (which agrees with Python's codec tables for every page used
here), and the cells where a device page differs from the published page are
listed below, each with its reason. The Vietnamese, Thai, Khmer and Katakana
device layouts are checked against iconv and Python's Unicode data by rule.
"""
import ctypes
import ctypes.util
import subprocess
import sys
import unicodedata

FEFF, FFFD, FFFE = 0xFEFF, 0xFFFD, 0xFFFE

# --- glibc iconv through ctypes ---------------------------------------------

_libc = ctypes.CDLL(ctypes.util.find_library('c'), use_errno=True)
_libc.iconv_open.restype = ctypes.c_void_p
_libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
_libc.iconv.restype = ctypes.c_size_t
_libc.iconv.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t),
                        ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t)]
_FAILED = ctypes.c_size_t(-1).value


class Iconv:
    def __init__(self, to_name, from_name):
        self.cd = _libc.iconv_open(to_name.encode(), from_name.encode())
        if self.cd in (None, ctypes.c_void_p(-1).value):
            raise SystemExit(f'iconv cannot convert {from_name} to {to_name}')

    def convert(self, data):
        """Strict conversion from the initial state; None when refused."""
        _libc.iconv(self.cd, None, None, None, None)
        src = ctypes.create_string_buffer(data, len(data))
        dst = ctypes.create_string_buffer(64)
        src_p, src_left = ctypes.c_char_p(ctypes.addressof(src)), ctypes.c_size_t(len(data))
        dst_p, dst_left = ctypes.c_char_p(ctypes.addressof(dst)), ctypes.c_size_t(64)
        if _libc.iconv(self.cd, ctypes.byref(src_p), ctypes.byref(src_left),
                       ctypes.byref(dst_p), ctypes.byref(dst_left)) == _FAILED or src_left.value:
            return None
        if _libc.iconv(self.cd, None, None, ctypes.byref(dst_p), ctypes.byref(dst_left)) == _FAILED:
            return None
        return dst.raw[:64 - dst_left.value]


def published(name):
    """256 cells of a published page decoded byte by byte; None where unassigned."""
    conv = Iconv('UTF-32LE', name)
    cells = []
    for b in range(256):
        out = conv.convert(bytes([b]))
        cells.append(int.from_bytes(out, 'little') if out and len(out) == 4 else None)
    return cells


# --- expected tables -----------------------------------------------------------

def grid_rows(first_byte, text):
    values = [int(v, 16) for v in text.split()]
    return {first_byte + i: v for i, v in enumerate(values)}


def from_published(name, marker=None, changes=None):
    """(expected cells, reasons): the published page, unassigned cells holding
    the marker, then each listed change. A listed change must really change
    the cell, so the list stays exactly the cells the device page alters."""
    base = published(name)
    cells = [marker if v is None else v for v in base]
    reasons = {}
    for (first, last), (values, reason) in (changes or {}).items():
        for b in range(first, last + 1):
            value = values[b] if isinstance(values, dict) else values
            assert cells[b] != value, f'{name} 0x{b:02X}: listed change equals the published cell'
            cells[b] = value
            reasons[b] = reason
    assert None not in cells, f'{name}: unassigned cell without a marker'
    return cells, reasons


PC912_GRAPHICS = grid_rows(0x80, '''
    2591 2592 2593 2502 2524 2518 250C 2588 00A9 2563 2551 2557 255D 00A2 00A5 2510
    2514 2534 252C 251C 2500 253C 2584 2580 255A 2554 2569 2566 2560 2550 256C 00AE''')

THAI_BOX = [0x250F, 0x2513, 0x2517, 0x251B, 0x2503, 0x2501, 0x2523, 0x252B, 0x253B, 0x2533, 0x254B]
THAI_ARROWS = [0x2190, 0x2191, 0x2192, 0x2193]


def thai_rows_8_9(with_arrows):
    rows = {0x80 + i: v for i, v in enumerate(THAI_BOX + [0x25A0] + (THAI_ARROWS if with_arrows else []))}
    rows.update({0x90: 0x0E42, 0x91: 0x0E43, 0x9F: 0x0E40})
    return rows


def thai_tis(rows_8_9, changes):
    """ASCII below, TIS-620 above 0xA0 with U+FFFD in its gaps, the device's
    rows 0x80-0x9F (which TIS-620 leaves empty) and the listed changes."""
    tis = published('TIS-620')
    cells = [v if v is not None else FFFD for v in tis]
    cells[0x80:0xA0] = [FFFD] * 32
    reasons = {}
    for b, v in rows_8_9.items():
        cells[b] = v
        reasons[b] = 'device graphics and second copies of leading vowels in the empty C1 rows'
    for b, (v, why) in changes.items():
        assert cells[b] != v
        cells[b] = v
        reasons[b] = why
    return cells, reasons


def tcvn3_lower():
    """Lower-case Vietnamese letters of TCVN 5712 where it has them, U+FEFF in
    0x80-0xA7 and U+FFFD in the rest of the upper half."""
    tcvn = published('TCVN5712-1')
    cells = list(range(0x80)) + [FEFF] * 40
    for b in range(0xA8, 0x100):
        v = tcvn[b]
        cells.append(v if v is not None and unicodedata.category(chr(v)) == 'Ll' else FFFD)
    return cells, {b: 'lower-case letters only' for b in range(0x80, 0x100) if cells[b] != tcvn[b]}


def tcvn3_capital():
    """The capitals of the lower-case page's letters, U+FEFF elsewhere, with
    the cells where the devices' capital page differs."""
    lower, _ = tcvn3_lower()
    cells = list(range(0x80)) + [FEFF] * 128
    for b in range(0xA0, 0x100):
        if lower[b] not in (FEFF, FFFD):
            cells[b] = ord(chr(lower[b]).upper())
    changes = {
        0xA1: (0x0102, 'capital A with breve at the standard\'s capital cell'),
        0xA2: (0x00C2, 'capital A with circumflex at the standard\'s capital cell'),
        0xA7: (0x0110, 'capital D with stroke at the standard\'s capital cell'),
        0xA8: (FEFF, 'empty: its capital stands at 0xA1'),
        0xA9: (FEFF, 'empty: its capital stands at 0xA2'),
        0xAE: (FEFF, 'empty: its capital stands at 0xA7'),
        0xAC: (0x00D3, 'pinned as the devices print it (O with horn has no cell)'),
        0xAD: (0x00DA, 'pinned as the devices print it (U with horn moves to 0xF3)'),
        0xF3: (0x01AF, 'pinned as the devices print it (U with acute moves to 0xAD)'),
    }
    reasons = {}
    for b, (v, why) in changes.items():
        assert cells[b] != v, f'TCVN3_Capital 0x{b:02X}: listed change equals the rule'
        cells[b] = v
        reasons[b] = why
    return cells, reasons


def khmer():
    cells = list(range(0x80))
    for b in range(0x80, 0x100):
        ch = chr(0x1700 + b)
        cells.append(ord(ch) if unicodedata.category(ch) != 'Cn' else FFFE)
    return cells, {}


def hebrew_old():
    iso = published('ISO-8859-8')
    cells = list(range(0x80)) + [FEFF] * 128
    for b in range(0xA1, 0xDF):
        cells[b] = b - 0x80
    cells[0xDF] = 0x2D
    for b in range(0xE0, 0xFB):
        cells[b] = iso[b]
        assert unicodedata.name(chr(iso[b])).startswith('HEBREW LETTER')
    for b in range(0xFB, 0xFF):
        cells[b] = b - 0x80
    return cells, {}


WINDOWS = 'unassigned in the published page'
EXPECTED_TABLES = {
    0: ('PC437', lambda: from_published('IBM437')),
    2: ('PC850', lambda: from_published('IBM850')),
    23: ('PC858', lambda: from_published('IBM858')),
    4: ('PC860', lambda: from_published('IBM860')),
    5: ('PC863', lambda: from_published('IBM863')),
    6: ('PC865', lambda: from_published('IBM865')),
    8: ('PC865_1252', lambda: from_published('CP1252', FEFF, {
        (0x81, 0x9F): (dict(enumerate(published('IBM865'))), 'bytes 0x81-0x9F keep code page 865')})),
    3: ('PC852', lambda: from_published('IBM852')),
    21: ('PC775', lambda: from_published('IBM775')),
    9: ('PC857', lambda: from_published('IBM857', FEFF, {
        (0xD5, 0xD5): (0x20AC, 'euro sign in a cell that code page 857 leaves free')})),
    38: ('PC912', lambda: from_published('ISO-8859-2', None, {
        (0x80, 0x9F): (PC912_GRAPHICS, 'block and box-drawing graphics and four signs replace the C1 controls')})),
    14: ('PC855', lambda: from_published('IBM855')),
    16: ('PC866', lambda: from_published('IBM866')),
    10: ('PC737', lambda: from_published('CP737')),
    19: ('PC928', lambda: from_published('ISO-8859-7', FEFF, {
        (0x80, 0x9F): (FEFF, 'the C1 controls have no cell'),
        (0xA4, 0xA5): (FEFF, 'the 1987 edition has no euro and drachma signs'),
        (0xAA, 0xAA): (FEFF, 'the 1987 edition has no ypogegrammeni')})),
    17: ('PC1251', lambda: from_published('CP1251', FEFF)),
    7: ('PC1252', lambda: from_published('CP1252', FEFF)),
    12: ('PC1253', lambda: from_published('CP1253', FEFF)),
    22: ('PC1257', lambda: from_published('CP1257', FEFF)),
    11: ('PC1250', lambda: from_published('CP1250', FEFF)),
    13: ('PC1254', lambda: from_published('CP1254', FEFF)),
    25: ('PC1258', lambda: from_published('CP1258', FEFF)),
    15: ('PC862', lambda: from_published('IBM862')),
    20: ('PC864', lambda: from_published('IBM864', FEFF, {
        (0x25, 0x25): (0x0025, 'the percent sign; the reshaper turns U+066A into it'),
        (0xA7, 0xA7): (0x20AC, 'euro sign in a cell that code page 864 leaves free')})),
    24: ('PC1256', lambda: from_published('CP1256')),
    18: ('PC1255 table', lambda: from_published('CP1255', FEFF, {
        (0xCA, 0xCA): (0x05BA, 'holam haser for vav in a cell the published page leaves free')})),
    28: ('Thai14', lambda: thai_tis(thai_rows_8_9(False), {
        0xFA: (0x0E5B, 'KHOMUT one cell down, over ANGKHANKHU'),
        0xFB: (FFFD, 'KHOMUT\'s own cell left empty'),
        0xFF: (0x0E44, 'second SARA AI MAIMALAI')})),
    31: ('Thai16', lambda: thai_tis(thai_rows_8_9(True), {
        0xEE: (0x0E44, 'second SARA AI MAIMALAI in place of YAMAKKAN')})),
    30: ('Thai18', lambda: thai_tis(thai_rows_8_9(True), {
        0xEE: (0x0E44, 'second SARA AI MAIMALAI in place of YAMAKKAN')})),
    29: ('Thai11', lambda: thai_tis(
        {0x99 + i: v for i, v in enumerate([0x250F, 0x2513, 0x2517, 0x251B, 0x2503, 0x2523, 0x252B])}, {
            0xA0: (0x0E40, 'second SARA E'),
            0xDB: (0x2501, 'box drawing in a cell TIS-620 leaves empty'),
            0xDC: (0x253B, 'box drawing in a cell TIS-620 leaves empty'),
            0xDD: (0x2533, 'box drawing in a cell TIS-620 leaves empty'),
            0xDE: (0x254B, 'box drawing in a cell TIS-620 leaves empty')})),
    35: ('TCVN3', tcvn3_lower),
    36: ('TCVN3_Capital', tcvn3_capital),
    37: ('VISCII', lambda: from_published('VISCII')),
    26: ('KHMER', khmer),
    32: ('HebrewOld', hebrew_old),
}

# Units the system-encoding pages convert, by the platform converter that
# stands behind each page number.
SYSTEM_PAGES = {44: 'UTF-8', 45: 'UTF-16BE', 46: 'UTF-32BE', 40: 'EUC-KR', 41: 'BIG5',
                49: 'GB18030', 42: 'GB18030', 43: 'CP932'}


def expected_system(name):
    out = []
    if name.startswith('UTF'):
        codec = name.lower()
        for u in range(0x10000):
            out.append('3F' if 0xD800 <= u <= 0xDFFF else chr(u).encode(codec).hex().upper())
        return out
    conv = Iconv(name, 'UTF-16LE')
    for u in range(0x10000):
        got = conv.convert(u.to_bytes(2, 'little'))
        out.append(got.hex().upper() if got else '3F')
    return out


THAI42_UPPER = grid_rows(0x80, '''
    250F 2513 2517 251B 2503 2501 2523 252B 253B 2533 254B 25A0 2190 2191 2192 2193
    0E50 0E51 0E52 0E53 0E54 0E55 0E56 0E57 0E58 0E59 0E03 0E05 0E42 0E43 0E44 0E40
    FFFD 0E01 0E02 0E04 0E06 0E07 0E08 0E09 0E0A 0E0B 0E0C 0E0D 0E0E 0E0F 0E10 0E11
    0E12 0E13 0E14 0E15 0E16 0E17 0E18 0E19 0E1A 0E1B 0E1C 0E1D 0E1E 0E1F 0E20 0E21
    0E22 0E23 0E24 0E25 0E27 0E28 0E29 0E2A 0E2B 0E2C 0E2D 0E2E 0E30 0E26 0E32 0E33
    0E40 0E41 0E42 0E43 0E44 0E46 0E2F 0E38 0E39 0E34 0E35 0E36 0E37 0E31 0E4D 0E47
    0E48 0E49 0E4A 0E4B 0E4C 0E3A''')


def check_thai42(cells):
    """Thai42 has its own order (the printers' layout, pinned cell by cell):
    ASCII, then TIS-620's Thai characters less the six it lacks, and only
    SARA E, SARA O, SARA AI MAIMUAN and SARA AI MAIMALAI twice."""
    errors = [f'0x{b:02X}: expected U+{THAI42_UPPER.get(b, FFFD):04X} got U+{cells[b]:04X}'
              for b in range(0x80, 0x100) if cells[b] != THAI42_UPPER.get(b, FFFD)]
    if cells[:0x80] != list(range(0x80)):
        errors.append('lower half is not ASCII')
    tis = {v for v in published('TIS-620')[0xA0:] if v is not None}
    lacking = {0x0E3F, 0x0E45, 0x0E4E, 0x0E4F, 0x0E5A, 0x0E5B}
    thai = [v for v in cells[0x80:] if 0x0E00 <= v <= 0x0E7F]
    if set(thai) != tis - lacking:
        errors.append(f'Thai characters differ from TIS-620: missing {sorted(map(hex, tis - lacking - set(thai)))}, '
                      f'extra {sorted(map(hex, set(thai) - (tis - lacking)))}')
    twice = sorted({v for v in thai if thai.count(v) > 1})
    if twice != [0x0E40, 0x0E42, 0x0E43, 0x0E44]:
        errors.append(f'characters held twice: {list(map(hex, twice))}')
    return errors


def check_katakana(cells, encodings):
    errors = []
    for b in range(0xA1, 0xDE):
        narrow = unicodedata.decomposition(chr(0xFF61 + b - 0xA1))
        assert narrow.startswith('<narrow> ')
        want = int(narrow.split()[1], 16)
        if cells[b] != want:
            errors.append(f'0x{b:02X}: expected U+{want:04X} got U+{cells[b]:04X}')
    # The half-width sound marks decompose to combining marks; the page holds
    # the spacing ones, which a text can carry alone.
    for b, want in ((0xDE, 0x309B), (0xDF, 0x309C), (0xA0, FEFF), (0xFF, FEFF)):
        if cells[b] != want:
            errors.append(f'0x{b:02X}: expected U+{want:04X} got U+{cells[b]:04X}')
    first = {}
    for b, v in enumerate(cells):
        first.setdefault(v, b)
    split = 0
    for u in range(0x10000):
        parts = unicodedata.decomposition(chr(u)).split()
        if len(parts) == 2 and parts[1] in ('3099', '309A') and not parts[0].startswith('<') \
                and int(parts[0], 16) in first:
            want = f'{first[int(parts[0], 16)]:02X}' + ('DE' if parts[1] == '3099' else 'DF')
            split += 1
        else:
            want = f'{first[u]:02X}' if u in first else '3F'
        if encodings[u] != want:
            errors.append(f'U+{u:04X}: expected {want} got {encodings[u]}')
    if split != 28:
        errors.append(f'{split} kana split into base and mark, not 28')
    return errors


def main():
    dump = subprocess.run([sys.argv[1]], check=True, capture_output=True, text=True).stdout
    tables, encodings = {}, {}
    for line in dump.splitlines():
        kind, number, *fields = line.split(' ')
        if kind == 'table':
            tables[int(number)] = [int(f, 16) for f in fields]
        else:
            encodings[int(number)] = fields

    failures = []

    def report(page, errors):
        if errors:
            failures.append(page)
            print(f'FAIL {page}')
            for e in errors[:20]:
                print(f'  {e}')
            if len(errors) > 20:
                print(f'  ... {len(errors) - 20} more')

    for number, (name, build) in EXPECTED_TABLES.items():
        want, reasons = build()
        got = tables.get(number)
        if got is None:
            report(name, ['no table in the dump'])
            continue
        report(name, [f'0x{b:02X}: expected U+{want[b]:04X} got U+{got[b]:04X}'
                      + (f' ({reasons[b]})' if b in reasons else '')
                      for b in range(256) if want[b] != got[b]])
    report('Thai42', check_thai42(tables[27]))
    report('Katakana', check_katakana(tables[1], encodings[1]))
    for number, name in SYSTEM_PAGES.items():
        want = expected_system(name)
        got = encodings.get(number, [])
        report(f'page {number} ({name})', [f'U+{u:04X}: expected {want[u]} got {got[u] if u < len(got) else "nothing"}'
                                          for u in range(0x10000) if u >= len(got) or want[u] != got[u]])
    if failures:
        print(f'{len(failures)} pages differ: {", ".join(failures)}')
        return 1
    print(f'{len(EXPECTED_TABLES) + 2} tables and {len(SYSTEM_PAGES)} system pages agree')
    return 0


if __name__ == '__main__':
    sys.exit(main())
