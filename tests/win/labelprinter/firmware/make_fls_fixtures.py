#!/usr/bin/env python3
"""Writes the firmware files the download tests send, and beside each one
"<name>.units": the units a printer should receive, in the order they are
sent, one per line as "kind sub flag offset size trailer" (decimal).

Usage: make_fls_fixtures.py <output folder>
"""
import os
import struct
import sys

SIGNATURE = bytes([0x1B, 0x23, 0x6D, 0x00])


def payload(length, seed):
    # Steps of 7 never spell the hub's "KVL" frame start.
    return bytes((seed + 7 * i) & 0xFF for i in range(length))


def header(kind, sub, length, flag=0x00, first=False):
    lead = SIGNATURE if first else bytes([0xAA, 0xBB, 0xCC, 0xDD])
    return lead + bytes([flag]) + struct.pack(">I", length) + bytes([1, 2, 3, 4]) + bytes([kind, sub])


class File:
    def __init__(self):
        self.data = bytearray()
        self.units = []  # (kind, sub, flag, offset, size, trailer)

    def section(self, kind, sub, length, flag=0x00, seed=1):
        offset = len(self.data)
        self.data += header(kind, sub, length, flag, first=offset == 0) + payload(length, seed)
        self.units.append((kind, sub, flag, offset, 15 + length, 0))
        return self

    def trailer(self, kind, sub, flag=0x00, seed=9):
        offset = len(self.data)
        self.data += header(kind, sub, 0x20, flag) + payload(47 - 15, seed)
        self.units.append((kind, sub, flag, offset, 47, 1))
        return self


SLOT_ORDER = [(0x20, 0x00), (0x30, 0x01), (0x30, 0x02), (0x40, None)]


def sent_order(units):
    """Sectioned files go out slot by slot: A, B, C, D, then the E groups as
    they came, each section followed by its trailer."""
    slots = {}
    groups = []
    for u in units:
        kind, sub, flag = u[0], u[1], u[2]
        if 0x50 <= kind <= 0x5F:
            if flag != 0xFF:
                groups.append([])
            groups[-1].append(u)
            continue
        for i, (k, s) in enumerate(SLOT_ORDER):
            if (s is None and 0x40 <= kind <= 0x4F) or (kind == k and sub == s):
                slots.setdefault(i, []).append(u)
    out = []
    for i in range(len(SLOT_ORDER)):
        out += sorted(slots.get(i, []), key=lambda u: u[5])
    for g in groups:
        out += sorted(g, key=lambda u: u[5])
    return out


def write(folder, name, data, units=None):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(bytes(data))
    if units is not None:
        with open(os.path.join(folder, name + ".units"), "w") as f:
            for u in units:
                f.write(" ".join(str(v) for v in u) + "\n")


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)

    # Every slot, C before B in the file, trailers after A, E1 and E4. Slot A
    # is 10000 bytes with its header.
    sectioned = (File().section(0x20, 0x00, 10000 - 15, seed=3).trailer(0x20, 0x00)
                 .section(0x30, 0x02, 700, seed=5).section(0x30, 0x01, 3000, seed=4)
                 .section(0x41, 0x07, 1500, seed=6)
                 .section(0x50, 0x00, 2100, seed=7).trailer(0x50, 0x00, flag=0xFF)
                 .section(0x51, 0x00, 300, seed=8).section(0x52, 0x00, 40, seed=10)
                 .section(0x53, 0x00, 1200, seed=11).trailer(0x53, 0x00, flag=0xFF))
    write(folder, "sectioned.fls", sectioned.data, sent_order(sectioned.units))

    # Three sections in file order; kinds are not read.
    three = File().section(0x11, 0x00, 2985, seed=3).section(0x12, 0x00, 1000, seed=4).section(0x13, 0x00, 600, seed=5)
    write(folder, "three.fls", three.data, three.units)
    quick = File().section(0x11, 0x00, 2985, flag=0x40, seed=3).section(0x12, 0x00, 1000, seed=4) \
        .section(0x13, 0x00, 600, seed=5)
    write(folder, "three_nopause.fls", quick.data, quick.units)

    # The plain transfer sends any file whole.
    write(folder, "plain.fls", SIGNATURE + payload(10000 - 4, 2), [])

    # Broken files.
    lying = File().section(0x20, 0x00, 200).section(0x30, 0x01, 100)
    data = bytearray(lying.data)
    data[200 + 15 + 5:200 + 15 + 9] = struct.pack(">I", 0xFFFFFFF8)  # wraps to 7 in 32 bits
    write(folder, "lying_length.fls", data)
    write(folder, "truncated.fls", sectioned.data[:len(sectioned.data) - 20])
    nosig = bytearray(sectioned.data)
    nosig[2] = 0x6E
    write(folder, "nosig.fls", nosig)
    fifth = File().section(0x20, 0x00, 100)
    for k in range(5):
        fifth.section(0x50 + k, 0x00, 50)
    write(folder, "fifth_group.fls", fifth.data)
    # Zero padding reads as headers of no known kind, 13 bytes apart.
    padded = File().section(0x20, 0x00, 100)
    write(folder, "many_headers.fls", padded.data + bytes(16 * 13 + 15))
    headless = File().section(0x50, 0x00, 100, flag=0xFF)
    write(folder, "continuation_first.fls", headless.data)
    short3 = File().section(0x11, 0x00, 100).section(0x12, 0x00, 100)
    write(folder, "two_sections.fls", short3.data)


if __name__ == "__main__":
    main()
