#!/usr/bin/python3
"""Statistical reference for the dithering: on a grey ramp and on a
photo-like picture, every method prints within 2 % of the picture's mean
darkness, and Floyd-Steinberg within 2 % of Pillow's convert('1').
Usage: pillow_reference.py <labelimage_tool>. Exit 77 (skipped) without PIL."""
import os
import random
import subprocess
import sys
import tempfile

try:
    from PIL import Image
except ImportError:
    sys.exit(77)

TOOL = sys.argv[1]
W, H = 256, 96


def pictures():
    ramp = Image.new("L", (W, H))
    ramp.putdata([x for y in range(H) for x in range(W)])
    rnd = random.Random(5)
    photo = Image.new("L", (W, H))
    photo.putdata([max(0, min(255, (x + 2 * y) % 256 // 2 + 60 + rnd.randint(-40, 40)))
                   for y in range(H) for x in range(W)])
    return {"ramp": ramp, "photo": photo}


def darkness_of_block(block):
    assert block[:2] == b"LD", block[:12]
    bpr = block[6] | block[7] << 8
    rows = block[8] | block[9] << 8
    assert (bpr, rows) == (W // 8, H)
    raster = block[10:10 + bpr * rows]
    return sum(bin(b).count("1") for b in raster) / (W * H)


def main():
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        for name, im in pictures().items():
            path = os.path.join(tmp, name + ".png")
            im.save(path)
            mean = sum(255 - v for v in im.getdata()) / (255 * W * H)
            pil = im.convert("1")  # Floyd-Steinberg
            pil_dark = sum(1 for v in pil.getdata() if v == 0) / (W * H)
            for method in range(8):
                out = subprocess.run([TOOL, path, "-2", "128", str(method), "0"],
                                     check=True, capture_output=True).stdout
                dark = darkness_of_block(out)
                line = "%s method %d: %.4f (mean %.4f, Pillow FS %.4f)" % (
                    name, method, dark, mean, pil_dark)
                print(line)
                if abs(dark - mean) > 0.02 or (method == 0 and abs(dark - pil_dark) > 0.02):
                    failures.append(line)
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
