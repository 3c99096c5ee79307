#!/usr/bin/env python3
"""Independent check of the discovery reply readers.

Builds replies of every kind and many lengths with Python's struct module,
states what each reader must make of them (the lookup scanner's rules and the
class family's discovery rules), and compares with what discovery_dump
prints for the same bytes. Usage: check_discovery_codec.py <discovery_dump>
"""
import random
import struct
import subprocess
import sys

BLOCK = struct.Struct(">6s4s4s4sHB2sBHB2s64s")  # MAC .. system name, 93 bytes
FIELD_WIDTHS = [6, 4, 4, 4, 2, 1, 2, 1, 2, 1, 2, 64]
V6 = struct.Struct(">6sBB6sH64sBB16s")  # 98 bytes

WIRED, SETC = b"IMIN", b"SETC"
REG_RSP, SET_RSP = b"__[I_F]__[REG_RSP]", b"__[I_F]__[SET_RSP]"
KV6 = b"kV_Sv6"

rng = random.Random(20261214)


def rand_bytes(n):
    return bytes(rng.randrange(256) for _ in range(n))


def random_block():
    return BLOCK.pack(rand_bytes(6), rand_bytes(4), rand_bytes(4), rand_bytes(4),
                      rng.randrange(65536), rng.randrange(256), rand_bytes(2),
                      rng.randrange(256), rng.randrange(65536), rng.randrange(256),
                      rand_bytes(2), rand_bytes(64))


def sized(head, length):
    """The head cut or extended with random bytes to `length`."""
    return (head + rand_bytes(max(0, length - len(head))))[:length]


def hx(b):
    return b.hex() if b else "-"


def whole_fields(available):
    """Bytes of the block that whole fields fill within `available` bytes."""
    end = 0
    for width in FIELD_WIDTHS:
        if end + width > available:
            break
        end += width
    return end


def scanner_view(d):
    n = len(d)
    if d.startswith(WIRED) or d.startswith(SETC):
        if n < 10:
            return "S -"
        if n == 30:
            read = 26
        elif n == 97:
            read = 93
        elif n >= 31:
            read = 27
        else:
            read = whole_fields(n - 4)
        form = n if n in (30, 97) else 31
        prefix, data = d[:4], d[4:4 + read]
        kind = 1
    elif d.startswith(REG_RSP) or d.startswith(SET_RSP):
        if n < 47:
            return "S -"
        read = 93 if (d[45] & 0x80) and n >= 111 else 29
        prefix, data, kind, form = d[:18], d[18:18 + read], 2, 93
    else:
        return "S -"
    (mac, ip, subnet, gateway, port, baud, firmware, dhcp, inactive, http, mask,
     name) = BLOCK.unpack(data + bytes(93 - len(data)))
    return " ".join(["S", str(kind), str(form), prefix.decode(), hx(data), hx(mac), hx(ip),
                     hx(subnet), hx(gateway), str(port), str(baud), hx(firmware), str(dhcp),
                     str(inactive), str(http), hx(mask), hx(name)])


def discovery_view(d):
    n = len(d)
    fields = {}
    if n < 30:
        return "D -"
    if d.startswith(WIRED):
        wireless, v6 = 0, 0
        block = d[4:31]
        names = ["mac", "ip", "subnet", "gateway", "port", "baud", "firmware", "dhcp",
                 "inactive", "http"]
    elif n < 47:
        return "D -"
    elif d.startswith(REG_RSP):
        wireless, v6 = 1, 0
        block = d[18:111]
        names = ["mac", "ip", "subnet", "gateway", "port", "baud", "firmware", "dhcp",
                 "inactive", "http", "mask", "name"]
    elif d.startswith(KV6):
        if n < 98:
            return "D -"
        (_, _, kind, mac, port, name, scope, prefix, address) = V6.unpack(d[:98])
        fields = {"mac": mac, "ip": address, "port": struct.pack(">H", port), "name": name,
                  "scope": bytes([scope]), "prefix": bytes([prefix])}
        wireless, v6, names, block = int(kind == 1), 1, [], b""
    else:
        return "D -"
    offset = 0
    for name, width in zip(names, FIELD_WIDTHS):
        if offset + width <= len(block):
            fields[name] = block[offset:offset + width]
        offset += width
    order = ["mac", "ip", "subnet", "gateway", "port", "baud", "firmware", "dhcp", "inactive",
             "http", "mask", "name", "scope", "prefix"]
    return " ".join(["D", str(wireless), str(v6)] + [hx(fields.get(k, b"")) for k in order])


def cases():
    for magic in (WIRED, SETC):
        for length in (0, 3, 4, 9, 10, 13, 14, 22, 29, 30, 31, 32, 60, 96, 97, 98, 200):
            yield sized(magic + random_block(), length)
    for magic in (REG_RSP, SET_RSP):
        for length in (17, 18, 40, 46, 47, 48, 100, 110, 111, 112, 300):
            for mask in (0x00, 0x7F, 0x80, 0x91):
                d = bytearray(sized(magic + random_block(), length))
                if length > 45:
                    d[45] = mask
                yield bytes(d)
    for length in (29, 46, 97, 98, 99, 150):
        for kind in (0, 1, 2, 0x81):
            head = V6.pack(KV6, rng.randrange(256), kind, rand_bytes(6), rng.randrange(65536),
                           rand_bytes(64), rng.randrange(256), rng.randrange(256), rand_bytes(16))
            yield sized(head, length)
    for junk in (b"FIND", b"__[I_F]__[PRT_REG]", b"imin", b"IMI", b"SETT", b"__[I_F]__[REG_RS]"):
        yield sized(junk + random_block(), 97)
    for _ in range(300):
        magic = rng.choice([WIRED, SETC, REG_RSP, SET_RSP, KV6, b""])
        yield sized(magic + random_block() + rand_bytes(20), rng.randrange(0, 140))


def main():
    datagrams = list(cases())
    run = subprocess.run([sys.argv[1]], input="".join(d.hex() + "\n" for d in datagrams),
                         capture_output=True, text=True, check=True)
    got = run.stdout.splitlines()
    if len(got) != 2 * len(datagrams):
        print(f"expected {2 * len(datagrams)} lines, got {len(got)}")
        return 1
    failures = 0
    for i, d in enumerate(datagrams):
        for want, have in ((scanner_view(d), got[2 * i]), (discovery_view(d), got[2 * i + 1])):
            if want != have:
                failures += 1
                print(f"datagram {d.hex()} ({len(d)} bytes)\n  expected {want}\n  got      {have}")
    print(f"{len(datagrams)} datagrams, {failures} mismatches")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
