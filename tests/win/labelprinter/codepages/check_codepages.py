#!/usr/bin/env python3
"""Checks the single-byte printer code pages against independent references:
Python's codecs, iconv's VISCII and TCVN, Unicode normalization and the
Unicode Khmer block. It runs codepage_map_tool, which encodes every UTF-16
unit through each page, and compares all 256 cells of each page. The only
cells allowed to differ from the reference are listed below, each with the
reason the printer's page differs.

Usage: check_codepages.py <path of codepage_map_tool>
"""
import subprocess
import sys
import unicodedata

NONE = None


def codec(name):
    def ref(b):
        try:
            return ord(bytes([b]).decode(name))
        except UnicodeDecodeError:
            return NONE
    return ref


def iconv(name):
    table = {}
    for b in range(256):
        r = subprocess.run(['iconv', '-f', name, '-t', 'UTF-16LE'], input=bytes([b]),
                           capture_output=True)
        out = r.stdout
        table[b] = int.from_bytes(out, 'little') if r.returncode == 0 and len(out) == 2 else NONE
    return table.get


def ascii_then(upper):
    """Bytes 0x00-0x7F print ASCII and the controls; the upper half as given."""
    return lambda b: b if b < 0x80 else upper(b)


def in_ranges(ref, *ranges):
    return lambda b: ref(b) if any(lo <= b <= hi for lo, hi in ranges) else NONE


def cells(reason, mapping):
    return {b: (u, reason) for b, u in mapping.items()}


def span(lo, hi, unit=NONE):
    return {b: unit for b in range(lo, hi + 1)}


tis620 = in_ranges(codec('tis_620'), (0xA1, 0xDA), (0xDF, 0xFB))
box = 'printer box-drawing graphics in an unused area'
thai_common_graphics = {0x80: 0x250F, 0x81: 0x2513, 0x82: 0x2517, 0x83: 0x251B, 0x84: 0x2503,
                        0x85: 0x2501, 0x86: 0x2523, 0x87: 0x252B, 0x88: 0x253B, 0x89: 0x2533,
                        0x8A: 0x254B, 0x8B: 0x25A0}
thai_leading_vowels = {0x90: 0x0E42, 0x91: 0x0E43, 0x9F: 0x0E40}


def grid(first, text):
    """Cells from first on, sixteen a row, '-' for a byte without a character."""
    return {first + i: (NONE if v == '-' else int(v, 16)) for i, v in enumerate(text.split())}


def katakana(b):
    # The JIS X 0201 katakana as full-width characters: NFKC of the half-width
    # form. The graphics and signs above have no reference ('skip').
    if 0xA1 <= b <= 0xDD:
        return ord(unicodedata.normalize('NFKC', chr(0xFF61 + b - 0xA1)))
    return b if b < 0x80 else 'skip'


def tcvn3_capital(ref):
    def upper(b):
        u = ref(b)
        return NONE if u is NONE else ord(chr(u).upper()[0])
    return upper


tcvn = iconv('TCVN')
tcvn_lower_only = 'lower-case page: the capitals, combining marks and NBSP of TCVN 5712 print no character'
tcvn_capital_only = 'capital page: only capitals are printed; bytes without a capital print no character'

# page: (reference, {byte: (unit, reason)})
PAGES = {
    0: (codec('cp1252'), cells('host page: the five undefined bytes round-trip as the C1 controls',
                               {0x81: 0x81, 0x8D: 0x8D, 0x8F: 0x8F, 0x90: 0x90, 0x9D: 0x9D})),
    437: (codec('cp437'), {}), 737: (codec('cp737'), {}), 775: (codec('cp775'), {}),
    850: (codec('cp850'), {}), 852: (codec('cp852'), {}), 855: (codec('cp855'), {}),
    857: (codec('cp857'), {}), 858: (codec('cp858'), {}), 860: (codec('cp860'), {}),
    862: (codec('cp862'), {}), 863: (codec('cp863'), {}), 865: (codec('cp865'), {}),
    866: (codec('cp866'), {}), 874: (codec('cp874'), {}),
    1250: (codec('cp1250'), {}), 1251: (codec('cp1251'), {}), 1252: (codec('cp1252'), {}),
    1253: (codec('cp1253'), {}), 1254: (codec('cp1254'), {}), 1255: (codec('cp1255'), {}),
    1257: (codec('cp1257'), {}), 1258: (codec('cp1258'), {}),
    928: (codec('iso8859_7'), cells('0x80-0x9F print no character', span(0x80, 0x9F))),
    52: (ascii_then(codec('iso8859_2')), cells(box + ' and four signs', {
        0x80: 0x2591, 0x81: 0x2592, 0x82: 0x2593, 0x83: 0x2502, 0x84: 0x2524, 0x85: 0x2518,
        0x86: 0x250C, 0x87: 0x2588, 0x88: 0x00A9, 0x89: 0x2563, 0x8A: 0x2551, 0x8B: 0x2557,
        0x8C: 0x255D, 0x8D: 0x00A2, 0x8E: 0x00A5, 0x8F: 0x2510, 0x90: 0x2514, 0x91: 0x2534,
        0x92: 0x252C, 0x93: 0x251C, 0x94: 0x2500, 0x95: 0x253C, 0x96: 0x2584, 0x97: 0x2580,
        0x98: 0x255A, 0x99: 0x2554, 0x9A: 0x2569, 0x9B: 0x2566, 0x9C: 0x2560, 0x9D: 0x2550,
        0x9E: 0x256C, 0x9F: 0x00AE})),
    34: (ascii_then(tis620), {
        **cells(box, {0x99: 0x250F, 0x9A: 0x2513, 0x9B: 0x2517, 0x9C: 0x251B, 0x9D: 0x2503,
                      0x9E: 0x2523, 0x9F: 0x252B, 0xDB: 0x2501, 0xDC: 0x253B, 0xDD: 0x2533,
                      0xDE: 0x254B}),
        **cells('sara e also at 0xA0', {0xA0: 0x0E40})}),
    31: (ascii_then(tis620), {
        **cells(box, thai_common_graphics),
        **cells('leading vowels also in the graphics area', thai_leading_vowels),
        **cells('khomut at 0xFA; 0xFB unused; U+0E5A has no byte', {0xFA: 0x0E5B, 0xFB: NONE}),
        **cells('sara ai maimalai moved to 0xFF', {0xFF: 0x0E44})}),
    39: (ascii_then(tis620), {
        **cells(box + ' and arrows', {**thai_common_graphics, 0x8C: 0x2190, 0x8D: 0x2191,
                                      0x8E: 0x2192, 0x8F: 0x2193}),
        **cells('leading vowels also in the graphics area', thai_leading_vowels),
        **cells('sara ai maimalai moved to 0xEE, which drops U+0E4E', {0xEE: 0x0E44})}),
    42: (lambda b: b if b < 0x80 else (b + 0x1700 if 0x80 <= b <= 0xE9 or 0xF0 <= b <= 0xF9 else NONE),
         {}),
    35: (ascii_then(tis620), {
        **cells(box + ' and arrows', {**thai_common_graphics, 0x8C: 0x2190, 0x8D: 0x2191,
                                      0x8E: 0x2192, 0x8F: 0x2193}),
        **cells('leading vowels also in the graphics area', thai_leading_vowels),
        **cells('sara ai maimalai moved to 0xEE, which drops U+0E4E', {0xEE: 0x0E44})}),
    23: (ascii_then(lambda b: NONE), cells('the printer\'s own Thai order', grid(0x80, '''
        250F 2513 2517 251B 2503 2501 2523 252B 253B 2533 254B 25A0 2190 2191 2192 2193
        0E50 0E51 0E52 0E53 0E54 0E55 0E56 0E57 0E58 0E59 0E03 0E05 0E42 0E43 0E44 0E40
        -    0E01 0E02 0E04 0E06 0E07 0E08 0E09 0E0A 0E0B 0E0C 0E0D 0E0E 0E0F 0E10 0E11
        0E12 0E13 0E14 0E15 0E16 0E17 0E18 0E19 0E1A 0E1B 0E1C 0E1D 0E1E 0E1F 0E20 0E21
        0E22 0E23 0E24 0E25 0E27 0E28 0E29 0E2A 0E2B 0E2C 0E2D 0E2E 0E30 0E26 0E32 0E33
        0E40 0E41 0E42 0E43 0E44 0E46 0E2F 0E38 0E39 0E34 0E35 0E36 0E37 0E31 0E4D 0E47
        0E48 0E49 0E4A 0E4B 0E4C 0E3A'''))),
    1: (katakana, cells('printer graphics, signs and kanji around the katakana', {
        **grid(0x80, '''
        2581 2582 2583 2584 2585 2586 2587 2588 258F 258E 258D 258C 258B 258A 2589 253C
        253B 2533 252B 2523 2500 2501 2502 2503 250F 2513 2517 251B 256D 256E 256F 2570
        -'''),
        **grid(0xDE, '''
        309B 309C
        3013 -    -    -    25E2 25E3 25E4 25E5 2660 2665 2666 2663 25CF 25CB 2571 2572
        2573 5186 5E74 6708 65E5 6642 5206 79D2 3012 5E02 533A 753A 6751 4EBA 2592 -''')})),
    51: (iconv('VISCII'), {}),
    49: (ascii_then(tcvn), {
        **cells('bytes 0x00-0x7F print ASCII and the controls',
                {b: b for b in [0x01, 0x02, 0x04, 0x05, 0x06, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17]}),
        **cells(tcvn_lower_only, {**span(0x80, 0xA7), 0xAF: NONE, **span(0xB0, 0xB4), 0xBA: NONE,
                                  0xBF: NONE, **span(0xC0, 0xC5), 0xCD: NONE, **span(0xD9, 0xDB),
                                  0xE0: NONE, 0xF0: NONE, 0xFF: NONE})}),
    50: (ascii_then(tcvn3_capital(tcvn)), {
        **cells(tcvn_capital_only, {**span(0x80, 0x9F), 0xA0: NONE, 0xA3: NONE, 0xA4: NONE,
                                    0xA5: NONE, 0xA6: NONE, 0xA8: NONE, 0xA9: NONE, 0xAE: NONE,
                                    0xAF: NONE, **span(0xB0, 0xB4), 0xBA: NONE, 0xBF: NONE,
                                    **span(0xC0, 0xC5), 0xCD: NONE, **span(0xD9, 0xDB),
                                    0xE0: NONE, 0xF0: NONE, 0xFF: NONE}),
        **cells('the printer page has U+00D3 here, so U+01A0 has no byte', {0xAC: 0x00D3}),
        **cells('the printer page has U+00DA where U+01AF would stand', {0xAD: 0x00DA}),
        **cells('the printer page has U+01AF where U+00DA would stand', {0xF3: 0x01AF})}),
}


def expected_map(page):
    """The byte -> unit map a correct encoder gives: a character that stands at
    several bytes is printed with the highest of them."""
    ref, changes = PAGES[page]
    table = {}
    for b in range(256):
        table[b] = changes[b][0] if b in changes else ref(b)
    highest = {}
    for b, u in table.items():
        if u not in (NONE, 'skip'):
            highest[u] = b
    return {b: (u if u in (NONE, 'skip') or highest[u] == b else NONE) for b, u in table.items()}


def run_tool(tool, args):
    r = subprocess.run([tool] + [str(a) for a in args], capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit('%s failed: %s' % (tool, r.stderr))
    return r.stdout.splitlines()


def main():
    tool = sys.argv[1]
    got = {}
    for line in run_tool(tool, sorted(PAGES)):
        page, b, u = line.split()
        got[(int(page), int(b, 16))] = NONE if u == '-' else int(u, 16)
    failures = 0
    for page in sorted(PAGES):
        exp = expected_map(page)
        for b in range(256):
            if exp[b] == 'skip':
                continue
            g = got.get((page, b), 'missing')
            if g != exp[b]:
                failures += 1
                fmt = lambda u: '-' if u is NONE else ('%04X' % u if isinstance(u, int) else u)
                print('page %d byte %02X: expected %s got %s' % (page, b, fmt(exp[b]), fmt(g)))

    # VISCII: every base letter with a tone mark gives the one byte of its
    # precomposed letter.
    viscii = {u: b for (p, b), u in got.items() if p == 51 and u is not NONE}
    pairs = 0
    for line in run_tool(tool, ['viscii-pairs']):
        base, mark, *out = line.split()
        composed = unicodedata.normalize('NFC', chr(int(base, 16)) + chr(int(mark, 16)))
        want = ['%02X' % viscii[ord(composed)]] if len(composed) == 1 and ord(composed) in viscii else None
        pairs += 1
        if out != want:
            failures += 1
            print('VISCII %s+%s: expected %s got %s' % (base, mark, want, out))
    if pairs != 120:
        failures += 1
        print('VISCII: %d pairs checked, 120 expected' % pairs)

    cells_checked = sum(1 for p in PAGES for v in expected_map(p).values() if v != 'skip')
    print('%d code pages, %d cells, %d VISCII pairs: %d mismatches' % (len(PAGES), cells_checked, pairs, failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
