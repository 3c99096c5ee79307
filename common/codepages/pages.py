"""The printer code pages both families print, as data.

Each page is built from a published page (Python's codec tables) or written
out as a grid of rows 'R: hhhh x16'. The class family's tables are the pages
as they stand here; the label printer library's tables are derived from them
by label_tables() below, where every place the two families differ is written
out. Read by gen_codepage_tables.py; nothing else imports it.
"""
import codecs

FEFF, FFFD, FFFE = 0xFEFF, 0xFFFD, 0xFFFE


def published(codec, marker=None):
    """256 cells of a published page; unassigned cells get the marker."""
    cells = []
    for b in range(256):
        try:
            text = bytes([b]).decode(codec)
        except UnicodeDecodeError:
            if marker is None:
                raise SystemExit(f'{codec}: byte {b:#04x} unassigned and no marker given')
            cells.append(marker)
            continue
        assert len(text) == 1, (codec, b)
        cells.append(ord(text))
    return cells


def ascii_low():
    return list(range(0x80))


def grid(text):
    """Rows 'R: hhhh x16' -> {byte: code point}; '----' is left to the caller."""
    cells = {}
    for line in text.strip().splitlines():
        row, values = line.split(':')
        values = values.split()
        assert len(values) == 16, line
        for col, v in enumerate(values):
            if v != '----':
                cells[int(row, 16) * 16 + col] = int(v, 16)
    return cells


def apply(cells, changes):
    cells = list(cells)
    for b, v in changes.items():
        cells[b] = v
    return cells


# --- printers' own rows and layouts ---------------------------------------

PC865_1252_ROWS_8_9 = grid('''
8: 20AC 00FC 00E9 00E2 00E4 00E0 00E5 00E7 00EA 00EB 00E8 00EF 00EE 00EC 00C4 00C5
9: 00C9 00E6 00C6 00F4 00F6 00F2 00FB 00F9 00FF 00D6 00DC 00F8 00A3 00D8 20A7 0192
''')

PC912_ROWS_8_9 = grid('''
8: 2591 2592 2593 2502 2524 2518 250C 2588 00A9 2563 2551 2557 255D 00A2 00A5 2510
9: 2514 2534 252C 251C 2500 253C 2584 2580 255A 2554 2569 2566 2560 2550 256C 00AE
''')

THAI42_UPPER = grid('''
8: 250F 2513 2517 251B 2503 2501 2523 252B 253B 2533 254B 25A0 2190 2191 2192 2193
9: 0E50 0E51 0E52 0E53 0E54 0E55 0E56 0E57 0E58 0E59 0E03 0E05 0E42 0E43 0E44 0E40
A: FFFD 0E01 0E02 0E04 0E06 0E07 0E08 0E09 0E0A 0E0B 0E0C 0E0D 0E0E 0E0F 0E10 0E11
B: 0E12 0E13 0E14 0E15 0E16 0E17 0E18 0E19 0E1A 0E1B 0E1C 0E1D 0E1E 0E1F 0E20 0E21
C: 0E22 0E23 0E24 0E25 0E27 0E28 0E29 0E2A 0E2B 0E2C 0E2D 0E2E 0E30 0E26 0E32 0E33
D: 0E40 0E41 0E42 0E43 0E44 0E46 0E2F 0E38 0E39 0E34 0E35 0E36 0E37 0E31 0E4D 0E47
E: 0E48 0E49 0E4A 0E4B 0E4C 0E3A FFFD FFFD FFFD FFFD FFFD FFFD FFFD FFFD FFFD FFFD
F: FFFD FFFD FFFD FFFD FFFD FFFD FFFD FFFD FFFD FFFD FFFD FFFD FFFD FFFD FFFD FFFD
''')

THAI14_ROWS_8_9 = grid('''
8: 250F 2513 2517 251B 2503 2501 2523 252B 253B 2533 254B 25A0 FFFD FFFD FFFD FFFD
9: 0E42 0E43 FFFD FFFD FFFD FFFD FFFD FFFD FFFD FFFD FFFD FFFD FFFD FFFD FFFD 0E40
''')

THAI16_ROWS_8_9 = grid('''
8: 250F 2513 2517 251B 2503 2501 2523 252B 253B 2533 254B 25A0 2190 2191 2192 2193
9: 0E42 0E43 FFFD FFFD FFFD FFFD FFFD FFFD FFFD FFFD FFFD FFFD FFFD FFFD FFFD 0E40
''')

THAI11_ROWS_8_9 = grid('''
8: FFFD FFFD FFFD FFFD FFFD FFFD FFFD FFFD FFFD FFFD FFFD FFFD FFFD FFFD FFFD FFFD
9: FFFD FFFD FFFD FFFD FFFD FFFD FFFD FFFD FFFD 250F 2513 2517 251B 2503 2523 252B
''')

TCVN3_UPPER = grid('''
A: FEFF FEFF FEFF FEFF FEFF FEFF FEFF FEFF 0103 00E2 00EA 00F4 01A1 01B0 0111 FFFD
B: FFFD FFFD FFFD FFFD FFFD 00E0 1EA3 00E3 00E1 1EA1 FFFD 1EB1 1EB3 1EB5 1EAF FFFD
C: FFFD FFFD FFFD FFFD FFFD FFFD 1EB7 1EA7 1EA9 1EAB 1EA5 1EAD 00E8 FFFD 1EBB 1EBD
D: 00E9 1EB9 1EC1 1EC3 1EC5 1EBF 1EC7 00EC 1EC9 FFFD FFFD FFFD 0129 00ED 1ECB 00F2
E: FFFD 1ECF 00F5 00F3 1ECD 1ED3 1ED5 1ED7 1ED1 1ED9 1EDD 1EDF 1EE1 1EDB 1EE3 00F9
F: FFFD 1EE7 0169 00FA 1EE5 1EEB 1EED 1EEF 1EE9 1EF1 1EF3 1EF7 1EF9 00FD 1EF5 FFFD
''')

# The capital page of the Windows converter; its empty cells ('----') hold U+FEFF
# here. 0xAC, 0xAD and 0xF3 are kept as the devices' page has them.
TCVN3_CAPITAL_UPPER = grid('''
A: ---- 0102 00C2 ---- ---- ---- ---- 0110 ---- ---- 00CA 00D4 00D3 00DA ---- ----
B: ---- ---- ---- ---- ---- 00C0 1EA2 00C3 00C1 1EA0 ---- 1EB0 1EB2 1EB4 1EAE ----
C: ---- ---- ---- ---- ---- ---- 1EB6 1EA6 1EA8 1EAA 1EA4 1EAC 00C8 ---- 1EBA 1EBC
D: 00C9 1EB8 1EC0 1EC2 1EC4 1EBE 1EC6 00CC 1EC8 ---- ---- ---- 0128 00CD 1ECA 00D2
E: ---- 1ECE 00D5 00D3 1ECC 1ED2 1ED4 1ED6 1ED0 1ED8 1EDC 1EDE 1EE0 1EDA 1EE2 00D9
F: ---- 1EE6 0168 01AF 1EE4 1EEA 1EEC 1EEE 1EE8 1EF0 1EF2 1EF6 1EF8 00DD 1EF4 ----
''')

VISCII_UPPER = grid('''
8: 1EA0 1EAE 1EB0 1EB6 1EA4 1EA6 1EA8 1EAC 1EBC 1EB8 1EBE 1EC0 1EC2 1EC4 1EC6 1ED0
9: 1ED2 1ED4 1ED6 1ED8 1EE2 1EDA 1EDC 1EDE 1ECA 1ECE 1ECC 1EC8 1EE6 0168 1EE4 1EF2
A: 00D5 1EAF 1EB1 1EB7 1EA5 1EA7 1EA9 1EAD 1EBD 1EB9 1EBF 1EC1 1EC3 1EC5 1EC7 1ED1
B: 1ED3 1ED5 1ED7 1EE0 01A0 1ED9 1EDD 1EDF 1ECB 1EF0 1EE8 1EEA 1EEC 01A1 1EDB 01AF
C: 00C0 00C1 00C2 00C3 1EA2 0102 1EB3 1EB5 00C8 00C9 00CA 1EBA 00CC 00CD 0128 1EF3
D: 0110 1EE9 00D2 00D3 00D4 1EA1 1EF7 1EEB 1EED 00D9 00DA 1EF9 1EF5 00DD 1EE1 01B0
E: 00E0 00E1 00E2 00E3 1EA3 0103 1EEF 1EAB 00E8 00E9 00EA 1EBB 00EC 00ED 0129 1EC9
F: 0111 1EF1 00F2 00F3 00F4 00F5 1ECF 1ECD 1EE5 00F9 00FA 0169 1EE7 00FD 1EE3 1EEE
''')
VISCII_C0_LETTERS = {0x02: 0x1EB2, 0x05: 0x1EB4, 0x06: 0x1EAA,
                     0x14: 0x1EF6, 0x19: 0x1EF8, 0x1E: 0x1EF4}

KATAKANA_UPPER = grid('''
8: 2581 2582 2583 2584 2585 2586 2587 2588 258F 258E 258D 258C 258B 258A 2589 253C
9: 253B 2533 252B 2523 2500 2501 2502 2503 250F 2513 2517 251B 256D 256E 256F 2570
A: FEFF 3002 300C 300D 3001 30FB 30F2 30A1 30A3 30A5 30A7 30A9 30E3 30E5 30E7 30C3
B: 30FC 30A2 30A4 30A6 30A8 30AA 30AB 30AD 30AF 30B1 30B3 30B5 30B7 30B9 30BB 30BD
C: 30BF 30C1 30C4 30C6 30C8 30CA 30CB 30CC 30CD 30CE 30CF 30D2 30D5 30D8 30DB 30DE
D: 30DF 30E0 30E1 30E2 30E4 30E6 30E8 30E9 30EA 30EB 30EC 30ED 30EF 30F3 309B 309C
E: 3013 255E 256A 2561 25E2 25E3 25E4 25E5 2660 2665 2666 2663 25CF 25CB 2571 2572
F: 2573 5186 5E74 6708 65E5 6642 5206 79D2 3012 5E02 533A 753A 6751 4EBA 2592 FEFF
''')


def layout(low, upper, default):
    cells = list(low) + [default] * 128
    for b, v in upper.items():
        cells[b] = v
    return cells


def thai_tis(rows_8_9, changes):
    """ASCII, rows 0x80-0x9F of the device, TIS-620 above with U+FFFD in its gaps."""
    tis = published('tis_620', FFFD)
    cells = ascii_low() + [FFFD] * 32 + tis[0xA0:]
    for b, v in rows_8_9.items():
        cells[b] = v
    return apply(cells, changes)


def class_tables():
    t = {}
    # Western European DOS
    t['PC437'] = published('cp437')
    t['PC850'] = published('cp850')
    t['PC858'] = published('cp858')
    # Portuguese, Canadian-French, Nordic
    t['PC860'] = published('cp860')
    t['PC863'] = published('cp863')
    t['PC865'] = published('cp865')
    t['PC865_1252'] = apply(published('cp1252', FEFF), PC865_1252_ROWS_8_9)
    # Central European, Baltic, Turkish
    t['PC852'] = published('cp852')
    t['PC775'] = published('cp775')
    t['PC857'] = apply(published('cp857', FEFF), {0xD5: 0x20AC})
    t['PC912'] = apply(ascii_low() + published('iso8859_2')[0x80:], PC912_ROWS_8_9)
    # Cyrillic, Greek
    t['PC855'] = published('cp855')
    t['PC866'] = published('cp866')
    t['PC737'] = published('cp737')
    # The 1987 edition: without the euro, drachma and ypogegrammeni of 2003.
    t['PC928'] = apply(ascii_low() + [FEFF] * 32 + published('iso8859_7', FEFF)[0xA0:],
                       {0xA4: FEFF, 0xA5: FEFF, 0xAA: FEFF})
    # Windows
    for n in (1250, 1251, 1252, 1253, 1254, 1257, 1258):
        t[f'PC{n}'] = published(f'cp{n}', FEFF)
    t['PC1255'] = apply(published('cp1255', FEFF), {0xCA: 0x05BA})
    # Thai
    t['Thai42'] = layout(ascii_low(), THAI42_UPPER, FFFD)
    t['Thai14'] = thai_tis(THAI14_ROWS_8_9, {0xFA: 0x0E5B, 0xFB: FFFD, 0xFF: 0x0E44})
    t['Thai16'] = thai_tis(THAI16_ROWS_8_9, {0xEE: 0x0E44})
    t['Thai11'] = thai_tis(THAI11_ROWS_8_9, {0xA0: 0x0E40, 0xDB: 0x2501, 0xDC: 0x253B,
                                             0xDD: 0x2533, 0xDE: 0x254B})
    t['Thai18'] = list(t['Thai16'])
    # Vietnamese
    t['TCVN3'] = layout(ascii_low(), TCVN3_UPPER, FEFF)
    t['TCVN3_Capital'] = layout(ascii_low(), TCVN3_CAPITAL_UPPER, FEFF)
    t['VISCII'] = layout(apply(ascii_low(), VISCII_C0_LETTERS), VISCII_UPPER, None)
    # Khmer: byte b shows U+1700 + b wherever the Khmer block has a character.
    khmer_ranges = [(0x80, 0xDD), (0xE0, 0xE9), (0xF0, 0xF9)]
    t['KHMER'] = ascii_low() + [
        0x1700 + b if any(lo <= b <= hi for lo, hi in khmer_ranges) else FFFE
        for b in range(0x80, 0x100)]
    # Old Hebrew layout: ASCII repeated above 0xA0 and the letters at 0xE0.
    hebrew = ascii_low() + [FEFF] * 128
    for b in range(0xA1, 0xDF):
        hebrew[b] = b - 0x80
    hebrew[0xDF] = 0x002D
    for b in range(0xE0, 0xFB):
        hebrew[b] = 0x05D0 + b - 0xE0
    for b in range(0xFB, 0xFF):
        hebrew[b] = b - 0x80
    t['HebrewOld'] = hebrew
    t['Katakana'] = layout(ascii_low(), KATAKANA_UPPER, None)

    for name, cells in t.items():
        assert len(cells) == 256, name
        for v in cells:
            assert v is not None and 0 <= v <= 0xFFFF and not 0xD800 <= v <= 0xDFFF, name
    return t


# --- the label printer library's tables ------------------------------------
# Where a character stands at several bytes of one page (Thai42's 0x9C-0x9F and
# 0xD0-0xD4, say), the class family writes the lowest of them and the label
# printer library the highest; the pages are the same, the rule lives in each
# family's reverse map (KvlTextObject, UnitMap).
#
# The label printer library marks every cell that prints nothing with U+FFFD;
# the class family tells apart U+FEFF (nothing printed, the byte is free) and
# U+FFFE (a Khmer cell the block leaves empty). Folding them is the first
# difference and holds for every shared page.

def folded(cells):
    return [FFFD if v in (FEFF, FFFE) else v for v in cells]


# The label printers' own Farsi page: Persian digits and letters below 0xB0,
# the box drawing of code page 437 in 0xB0-0xDF.
FARSI_LABEL_UPPER = grid('''
8: 0660 0661 0662 0663 0664 0665 0666 0667 0668 0669 060C 060D 061F 0622 0643 0621
9: 0627 FFFD FFFD 0628 FFFD 067E FFFD 062A FFFD 062B 062C FFFD 0686 FFFD 062D FFFD
A: 062E FFFD 062F 0630 0631 0632 0698 0633 FFFD 0634 FFFD 0635 FFFD 0636 FFFD 0637
E: 0638 0639 FFFD FFFD FFFD 063A FFFD FFFD FFFD 0641 FFFD 0642 FFFD 06A9 FFFD 06AF
F: FFFD FFFD FEFB 0644 0645 FFFD FFFD 0646 0648 0647 FFFD FFFD 06CC 06CB FFFD FFFD
''')


def label_tables(t):
    """The label printer library's tables, from the class family's pages `t`."""
    lt = {}
    # The same pages in both families.
    for name in ('Thai11', 'Thai14', 'Thai16', 'Thai42', 'TCVN3', 'TCVN3_Capital', 'VISCII', 'PC912'):
        lt[name] = folded(t[name])
    # Katakana: the label printers print nothing at 0xE1-0xE3, where the
    # receipt printers have three box-drawing pieces.
    lt['Katakana'] = apply(folded(t['Katakana']), {0xE1: FFFD, 0xE2: FFFD, 0xE3: FFFD})
    # Khmer: the label printers print the two signs at 0xDE and 0xDF that the
    # class family's page leaves empty.
    lt['KHMER'] = apply(folded(t['KHMER']), {0xDE: 0x17DE, 0xDF: 0x17DF})
    # Greek: the label printers follow the 2003 edition of ISO 8859-7 (euro,
    # drachma, ypogegrammeni), the class family the 1987 edition.
    lt['PC928'] = apply(folded(t['PC928']), {0xA4: 0x20AC, 0xA5: 0x20AF, 0xAA: 0x037A})
    # Pages of the label printers alone.
    lt['Arabic'] = apply(published('cp864', FFFD), {0x25: 0x0025, 0x9F: 0xFE73, 0xA7: 0x20AC})
    farsi = ascii_low() + [FFFD] * 128
    cp437 = published('cp437')
    for b in range(0xB0, 0xE0):
        farsi[b] = cp437[b]
    lt['Farsi'] = apply(farsi, FARSI_LABEL_UPPER)
    for name, cells in lt.items():
        assert len(cells) == 256 and all(v not in (FEFF, FFFE) for v in cells), name
    return lt
