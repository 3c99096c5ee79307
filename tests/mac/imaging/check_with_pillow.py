#!/usr/bin/python3
"""Decodes the PCX and PNG outputs with Pillow (Debian's python3-pil) and
compares them pixel for pixel with the row raster of the same arguments."""
import base64
import os
import subprocess
import sys
import tempfile

from PIL import Image

tool = sys.argv[1]
failures = 0


def fail(msg):
    global failures
    failures += 1
    print("FAIL:", msg)


def raster_pixels(raster, length, rows):
    """Black (True) per pixel of the row raster."""
    bpl = max(1, (length + 7) // 8)
    assert len(raster) == bpl * rows, (len(raster), bpl, rows)
    return [[bool(raster[r * bpl + c // 8] & (0x80 >> (c % 8))) for c in range(length)]
            for r in range(rows)]


def decoded_pixels(img):
    img = img.convert("L")
    w, h = img.size
    data = img.tobytes()
    return [[data[r * w + c] < 128 for c in range(w)] for r in range(h)]


def run(picture, w, h, threshold, brightness, dither, orientation, work):
    out = subprocess.run([tool, picture, str(w), str(h), str(threshold), str(brightness),
                          str(dither), str(orientation), work],
                         check=True, capture_output=True, text=True).stdout.split()
    bpl, png_size = int(out[0]), int(out[1])
    quarter = orientation in (2, 3, 6, 7)
    length, rows = (h, w) if quarter else (w, h)
    with open(os.path.join(work, "raster.bin"), "rb") as f:
        want = raster_pixels(f.read(), length, rows)
    name = "%s %dx%d t%d b%d d%d o%d" % (os.path.basename(picture), w, h, threshold, brightness,
                                        dither, orientation)
    if not any(any(r) for r in want) or all(all(r) for r in want):
        fail(name + ": a one-colour raster checks nothing")
    pcx = Image.open(os.path.join(work, "image.pcx"))
    if pcx.format != "PCX" or pcx.size != (length, rows):
        fail("%s: PCX %s %s" % (name, pcx.format, pcx.size))
    elif decoded_pixels(pcx) != want:
        fail(name + ": PCX pixels differ from the raster")
    with open(os.path.join(work, "png.b64"), "rb") as f:
        png_bytes = base64.b64decode(f.read(), validate=True)
    if len(png_bytes) != png_size or bpl != (length + 7) // 8:
        fail("%s: PNG size %d/%d, bytes per line %d" % (name, len(png_bytes), png_size, bpl))
    png_path = os.path.join(work, "image.png")
    with open(png_path, "wb") as f:
        f.write(png_bytes)
    png = Image.open(png_path)
    if png.format != "PNG" or png.mode != "1" or png.size != (length, rows):
        fail("%s: PNG %s %s %s" % (name, png.format, png.mode, png.size))
    elif decoded_pixels(png) != want:
        fail(name + ": PNG pixels differ from the raster")


with tempfile.TemporaryDirectory() as work:
    # Photo-like: a colour gradient with a soft disc, part transparent.
    w0, h0 = 61, 47
    photo = Image.new("RGBA", (w0, h0))
    px = []
    for y in range(h0):
        for x in range(w0):
            d = ((x - 30) ** 2 + (y - 20) ** 2) ** 0.5
            a = 255 if x < 50 else 255 - (x - 50) * 20
            px.append((x * 4 % 256, y * 5 % 256, int(max(0, 255 - d * 8)), a))
    photo.putdata(px)
    picture = os.path.join(work, "photo.png")
    photo.save(picture)
    for (w, h) in [(61, 47), (37, 29), (100, 13), (16, 16)]:
        for dither in (0, 1):
            for orientation in range(8):
                run(picture, w, h, 128, 0, dither, orientation, work)
    run(picture, 45, 30, 100, 40, 1, 0, work)

    # 16 white, then 16 black pixels a row: C2 FF and C2 00.
    stripes = Image.new("L", (16, 2))
    stripes.putdata([255] * 16 + [0] * 16)
    stripes_path = os.path.join(work, "stripes.png")
    stripes.save(stripes_path)
    subprocess.run([tool, stripes_path, "16", "2", "128", "0", "0", "0", work], check=True,
                   capture_output=True)
    with open(os.path.join(work, "image.pcx"), "rb") as f:
        body = f.read()[128:]
    if body != bytes([0xC2, 0xFF, 0xC2, 0x00]):
        fail("stripes PCX rows: " + body.hex())

print("%d failures" % failures)
sys.exit(1 if failures else 0)
