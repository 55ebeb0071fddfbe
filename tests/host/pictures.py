"""Pictures for the host tests, made and compared through Pillow (an independent PNG and TIFF
implementation), plus a few PNG kinds that Pillow does not write, built from zlib chunks.

  pictures.py make KIND PATH WIDTH HEIGHT SEED
  pictures.py same REFERENCE OTHER MODE   the two decode to the same pixels, OTHER in MODE
  pictures.py shows REFERENCE OTHER MODE  the two show the same colours, OTHER in MODE
  pictures.py tiffs FOLDER                TIFF files of every kind written by Pillow
  pictures.py bigbmp PATH WIDTH HEIGHT    an 8-bit grey BMP, written fast
"""
import struct
import sys
import zlib

from PIL import Image


def levels(w, h, seed, top):
    """Deterministic levels 0..top-1 for every pixel, rows top first."""
    return [[(x * 7 + y * 13 + (x * y) // 5 + seed) % top for x in range(w)] for y in range(h)]


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def raw_png(path, w, h, depth, colour_type, rows, extra=b""):
    """A PNG from already packed rows (one filter byte 0 is put before each)."""
    ihdr = struct.pack(">IIBBBBB", w, h, depth, colour_type, 0, 0, 0)
    data = zlib.compress(b"".join(b"\0" + r for r in rows))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + extra + chunk(b"IDAT", data) +
                chunk(b"IEND", b""))


def pack(values, depth):
    """Grey levels of one row packed at 1, 2 or 4 bits, most significant first."""
    out = bytearray((len(values) * depth + 7) // 8)
    per = 8 // depth
    for i, v in enumerate(values):
        out[i // per] |= v << (8 - depth * (i % per + 1))
    return bytes(out)


def make(kind, path, w, h, seed):
    if kind in ("grey2", "grey4"):
        depth = int(kind[-1])
        raw_png(path, w, h, depth, 0, [pack(r, depth) for r in levels(w, h, seed, 1 << depth)])
        return
    if kind == "grey16":
        rows = [b"".join(struct.pack(">H", v * 257) for v in r) for r in levels(w, h, seed, 256)]
        raw_png(path, w, h, 16, 0, rows)
        return
    if kind == "greytrns":  # grey with a transparent level (tRNS), no alpha channel
        rows = [bytes(r) for r in levels(w, h, seed, 256)]
        raw_png(path, w, h, 8, 0, rows, chunk(b"tRNS", b"\0\x07"))
        return
    flat = [v for r in levels(w, h, seed, 256) for v in r]
    if kind == "bilevel":
        im = Image.new("1", (w, h))
        im.putdata([255 if v % 3 == 0 else 0 for v in flat])
        im.save(path)
    elif kind == "grey":
        im = Image.new("L", (w, h))
        im.putdata(flat)
        im.save(path)
    elif kind in ("palette", "palette16", "palettetrns"):
        colours = 16 if kind == "palette16" else 200
        im = Image.new("P", (w, h))
        im.putpalette([c for i in range(colours) for c in ((i * 37) % 256, 255 - i, (i * i) % 256)])
        im.putdata([v % colours for v in flat])
        if kind == "palettetrns":
            im.save(path, transparency=3)
        else:
            im.save(path, bits=4) if colours == 16 else im.save(path)
    elif kind in ("rgb", "rgba", "greyalpha"):
        mode = {"rgb": "RGB", "rgba": "RGBA", "greyalpha": "LA"}[kind]
        im = Image.new(mode, (w, h))
        n = len(mode)
        im.putdata([tuple((v + 71 * c) % 256 for c in range(n)) if n > 1 else v for v in flat])
        im.save(path)
    else:
        sys.exit("unknown kind " + kind)


def same(reference, other, mode):
    a = Image.open(reference)
    b = Image.open(other)
    problems = []
    if b.mode != mode:
        problems.append("%s is %s, not %s" % (other, b.mode, mode))
    if a.size != b.size:
        problems.append("sizes %s and %s" % (a.size, b.size))
    elif mode == "P":
        # The indices and the colours they stand for (TIFF colour maps hold 16-bit levels).
        if a.convert("P").tobytes() != b.tobytes():
            problems.append("palette indices differ")
        if a.convert("RGB").tobytes() != b.convert("RGB").tobytes():
            problems.append("colours differ")
    elif a.convert(mode).tobytes() != b.convert(mode).tobytes():
        problems.append("pixels differ")
    if problems:
        print("%s vs %s: %s" % (reference, other, "; ".join(problems)))
        sys.exit(1)


def shows(reference, other, mode):
    a = Image.open(reference)
    b = Image.open(other)
    if b.mode != mode or a.size != b.size or a.convert("RGB").tobytes() != b.convert("RGB").tobytes():
        print("%s (%s %s) vs %s (%s %s): other colours" % (reference, a.mode, a.size, other, b.mode,
                                                            b.size))
        sys.exit(1)


def tiffs(folder):
    """Pillow's own TIFF files: bilevel, grey, palette and RGB, uncompressed and PackBits."""
    w, h = 211, 67
    flat = [v for r in levels(w, h, 9, 256) for v in r]
    pictures = {"1": Image.new("1", (w, h)), "L": Image.new("L", (w, h)),
                "P": Image.new("P", (w, h)), "RGB": Image.new("RGB", (w, h))}
    pictures["1"].putdata([255 if v % 5 < 2 else 0 for v in flat])
    pictures["L"].putdata(flat)
    pictures["P"].putpalette([c for i in range(256) for c in (i, (i * 5) % 256, 255 - i)])
    pictures["P"].putdata(flat)
    pictures["RGB"].putdata([(v, (v * 3) % 256, 255 - v) for v in flat])
    for mode, im in pictures.items():
        for compression in ("raw", "packbits"):
            if mode == "RGB" and compression == "packbits":
                continue  # RGB PackBits is no kind this filter reads
            im.save("%s/pil-%s-%s.tif" % (folder, mode, compression), compression=compression)


def big_bmp(path, w, h):
    stride = (w + 3) & ~3
    row = bytes((x * 3) % 256 for x in range(w)) + bytes(stride - w)
    table = b"".join(bytes((i, i, i, 0)) for i in range(256))
    off = 14 + 40 + len(table)
    with open(path, "wb") as f:
        f.write(struct.pack("<2sIHHI", b"BM", off + stride * h, 0, 0, off))
        f.write(struct.pack("<IiiHHIIiiII", 40, w, h, 1, 8, 0, stride * h, 2835, 2835, 256, 0))
        f.write(table)
        block = row * 256
        for _ in range(h // 256):
            f.write(block)
        f.write(row * (h % 256))


if __name__ == "__main__":
    command = sys.argv[1]
    if command == "make":
        make(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6]))
    elif command == "same":
        same(sys.argv[2], sys.argv[3], sys.argv[4])
    elif command == "shows":
        shows(sys.argv[2], sys.argv[3], sys.argv[4])
    elif command == "tiffs":
        tiffs(sys.argv[2])
    elif command == "bigbmp":
        big_bmp(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    else:
        sys.exit("unknown command " + command)
