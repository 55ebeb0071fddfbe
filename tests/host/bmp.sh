#!/usr/bin/env bash
# BMP files of every common kind through `tiffbridge write`: written by ImageMagick (RLE8, its
# default for 8-bit pictures; OS/2 headers; 4, 16 and 32 bits; v5 headers), by Pillow and by
# hand (RLE4 with deltas, top-down rows, v2, v3 and OS/2 2.x headers, bit fields, alpha). Each
# TIFF file must show, through Pillow, the pixels ImageMagick (or the maker) decodes from the
# BMP file. 1-bit pictures keep their look: a white-first colour table is inverted into
# black-first, two colours other than black and white become an 8-bit palette picture with a
# note. Transparency is refused, naming --background, which composites onto that colour.
# $1: the tiffbridge binary, $2: a scratch folder.
set -euo pipefail
source "$(dirname "$0")/common.bash"

cat >kinds.py <<'PY'
import struct, sys
from PIL import Image

W, H = 37, 23

def picture():
    im = Image.new("RGB", (W, H))
    im.putdata([((x * 7) % 256, (y * 11) % 256, (x * y * 3) % 256) for y in range(H) for x in range(W)])
    return im

def bmp(path, bits, rows, header=40, compression=0, palette=(), masks=None, topdown=False,
        core=False, extra=b""):
    """A BMP of file rows given top first (packed bytes, unpadded)."""
    stride = ((W * bits + 31) // 32) * 4
    if compression in (1, 2):
        data = rows  # already encoded, bottom row first
    else:
        ordered = rows if topdown else rows[::-1]
        data = b"".join(r + bytes(stride - len(r)) for r in ordered)
    if core:
        info = struct.pack("<IHHHH", 12, W, H, 1, bits)
        table = b"".join(struct.pack("<BBB", b, g, r) for r, g, b in palette)
    else:
        info = struct.pack("<IiiHHIIiiII", header, W, -H if topdown else H, 1, bits, compression,
                           len(data), 2835, 2835, len(palette), 0)
        if masks and header >= 52:
            info += struct.pack("<III", *masks[:3])
            if header >= 56:
                info += struct.pack("<I", masks[3])
        info += bytes(header - len(info))
        if masks and header == 40:
            extra = struct.pack("<III", *masks[:3]) + extra
        table = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette)
    off = 14 + len(info) + len(extra) + len(table)
    with open(path, "wb") as f:
        f.write(struct.pack("<2sIHHI", b"BM", off + len(data), 0, 0, off) + info + extra + table + data)

def indexed(colours):
    return [[(x + 3 * y) % colours for x in range(W)] for y in range(H)]

def pack4(row):
    return bytes((row[i] << 4) | (row[i + 1] if i + 1 < len(row) else 0) for i in range(0, len(row), 2))

def pack1(row):
    out = bytearray((len(row) + 7) // 8)
    for i, v in enumerate(row):
        out[i // 8] |= v << (7 - i % 8)
    return bytes(out)

def rle4(rows):
    """RLE4 of the rows (top first): a run and a literal piece each row, a delta over the
    last two rows' first pixels, end of line and end of bitmap codes."""
    out = bytearray()
    for y, row in enumerate(rows[::-1]):
        if y == H - 2:  # skip two pixels up: delta 0,1 then back to x=0 is not possible; skip the row start
            out += bytes((0, 2, 2, 0))  # delta: 2 right, 0 down
            row = row[2:]
        run = 5
        out += bytes((run, (row[0] << 4) | row[1]))
        rest = row[run:]
        for i in range(0, len(rest), 20):
            piece = rest[i:i + 20]
            if len(piece) < 3:
                for v in piece:
                    out += bytes((1, v << 4))
                continue
            packed = pack4(piece)
            out += bytes((0, len(piece))) + packed + (b"\0" if len(packed) % 2 else b"")
        out += bytes((0, 0))
    out += bytes((0, 1))
    return bytes(out)

def expected_rle4(rows, palette):
    """What RLE4 above shows: the run alternates the row's first two indexes; the row with the
    delta keeps index 0 at its first two pixels."""
    im = Image.new("RGB", (W, H))
    px = []
    for y, row in enumerate(rows):
        shown = list(row)
        first, second = (row[2], row[3]) if y == 1 else (row[0], row[1])
        start = 2 if y == 1 else 0
        for i in range(5):
            shown[start + i] = first if i % 2 == 0 else second
        if y == 1:
            shown[0] = shown[1] = 0
        px += [palette[v] for v in shown]
    im.putdata(px)
    return im

kind, path = sys.argv[1], sys.argv[2]
ref = path[:-4] + ".want.png"
rgb = picture()
pal16 = [((i * 16) % 256, 255 - i * 9, (i * 40) % 256) for i in range(16)]
pal200 = [((i * 37) % 256, 255 - i, (i * i) % 256) for i in range(200)]
if kind == "rle4":
    rows = indexed(16)
    bmp(path, 4, rle4(rows), compression=2, palette=pal16)
    expected_rle4(rows, pal16).save(ref)
elif kind in ("topdown24", "topdown8"):
    if kind == "topdown24":
        rows = [bytes(c for x in range(W) for c in rgb.getpixel((x, y))[::-1]) for y in range(H)]
        bmp(path, 24, rows, topdown=True)
        rgb.save(ref)
    else:
        rows = indexed(200)
        bmp(path, 8, [bytes(r) for r in rows], topdown=True, palette=pal200)
        im = Image.new("RGB", (W, H)); im.putdata([pal200[v] for r in rows for v in r]); im.save(ref)
elif kind in ("v2-565", "v3-alpha0", "fields-444", "os2-v2"):
    if kind == "os2-v2":
        rows = indexed(200)
        bmp(path, 8, [bytes(r) for r in rows], header=64, palette=pal200)
        im = Image.new("RGB", (W, H)); im.putdata([pal200[v] for r in rows for v in r]); im.save(ref)
    else:
        if kind == "v2-565":
            bits, header, masks, widths = 16, 52, (0xF800, 0x07E0, 0x001F, 0), (5, 6, 5)
        elif kind == "v3-alpha0":
            bits, header, masks, widths = 32, 56, (0xFF0000, 0xFF00, 0xFF, 0xFF000000), (8, 8, 8)
        else:
            bits, header, masks, widths = 16, 40, (0x0F00, 0x00F0, 0x000F, 0), (4, 4, 4)
        def field(v, w):
            v >>= 8 - w
            out, n = 0, 0
            while n < 8:
                out, n = (out << w) | v, n + w
            return v, out >> (n - 8)
        rows, shown = [], []
        for y in range(H):
            row = b""
            for x in range(W):
                r, g, b = rgb.getpixel((x, y))
                (rv, r8), (gv, g8), (bv, b8) = field(r, widths[0]), field(g, widths[1]), field(b, widths[2])
                shifts = [(m & -m).bit_length() - 1 for m in masks[:3]]
                p = (rv << shifts[0]) | (gv << shifts[1]) | (bv << shifts[2])
                row += struct.pack("<H" if bits == 16 else "<I", p)
                shown.append((r8, g8, b8))
            rows.append(row)
        bmp(path, bits, rows, header=header, compression=3, masks=masks)
        im = Image.new("RGB", (W, H)); im.putdata(shown); im.save(ref)
elif kind in ("white-first", "blue-yellow"):
    colours = [(255, 255, 255), (0, 0, 0)] if kind == "white-first" else [(0, 0, 255), (255, 255, 0)]
    rows = [[(x * y + x) % 3 == 0 for x in range(W)] for y in range(H)]
    bmp(path, 1, [pack1([int(v) for v in r]) for r in rows], palette=colours)
    im = Image.new("RGB", (W, H)); im.putdata([colours[int(v)] for r in rows for v in r]); im.save(ref)
elif kind in ("alpha", "alpha-opaque"):
    shown = []
    rows = []
    for y in range(H):
        row = b""
        for x in range(W):
            r, g, b = rgb.getpixel((x, y))
            a = 255 if kind == "alpha-opaque" else (x * 7 + y) % 256
            row += bytes((b, g, r, a))
            # On the background 10,200,30.
            shown.append(tuple((c * a + bg * (255 - a) + 127) // 255 for c, bg in zip((r, g, b), (10, 200, 30))))
        rows.append(row)
    bmp(path, 32, rows, header=124, compression=3, masks=(0xFF0000, 0xFF00, 0xFF, 0xFF000000))
    if kind == "alpha-opaque":
        rgb.save(ref)
    else:
        im = Image.new("RGB", (W, H)); im.putdata(shown); im.save(ref)
elif kind.startswith("pil-"):
    mode = kind[4:]
    im = rgb.convert(mode) if mode != "P" else rgb.quantize(colors=100)
    im.save(path)
    im.convert("RGB").save(ref)
elif kind == "source":
    rgb.save(path)
else:
    sys.exit("unknown kind " + kind)
PY

same() { # TIFF WANT.png: Pillow decodes the TIFF to the colours of WANT
    "$py" -c '
import sys
from PIL import Image
a, b = Image.open(sys.argv[1]), Image.open(sys.argv[2])
if a.size != b.size or a.convert("RGB").tobytes() != b.convert("RGB").tobytes():
    sys.exit("%s: other colours than %s" % (sys.argv[1], sys.argv[2]))
' "$1" "$2"
}
mode_of() { "$py" -c 'import sys; from PIL import Image; print(Image.open(sys.argv[1]).mode)' "$1"; }

# Made here and by Pillow: kind|the TIFF's Pillow mode|a note the write prints, or nothing
while IFS='|' read -r kind mode note; do
    "$py" kinds.py "$kind" "$kind.bmp"
    "$tool" write "$kind.bmp" "$kind.tif" 2>"$kind.err" || { fail "$kind: $(cat "$kind.err")"; continue; }
    same "$kind.tif" "$kind.want.png" || fail "$kind: pixels"
    [ "$(mode_of "$kind.tif")" = "$mode" ] || fail "$kind: a TIFF of mode $(mode_of "$kind.tif")"
    if [ -n "$note" ]; then
        grep -q "^tiffbridge write: $kind.bmp: $note" "$kind.err" || fail "$kind: note '$(cat "$kind.err")'"
    else
        [ -s "$kind.err" ] && fail "$kind: said $(cat "$kind.err")"
    fi
done <<'KINDS'
rle4|P|
topdown24|RGB|
topdown8|P|
v2-565|RGB|
v3-alpha0|RGB|
fields-444|RGB|
os2-v2|P|
white-first|1|
blue-yellow|P|a 1-bit picture of two colours other than black and white, written as an 8-bit palette image
alpha-opaque|RGB|
pil-1|1|
pil-L|L|
pil-P|P|
pil-RGB|RGB|
KINDS

# Real transparency: refused with the option that helps, then composited onto its colour.
"$py" kinds.py alpha alpha.bmp
printf 'old' >alpha.tif
status=0
"$tool" write alpha.bmp alpha.tif 2>alpha.err || status=$?
[ "$status" -eq 1 ] || fail "alpha: exit status $status"
grep -qx 'tiffbridge write: alpha.bmp: has transparent pixels; give --background COLOR to place it on a colour' \
    alpha.err || fail "alpha: $(cat alpha.err)"
[ "$(cat alpha.tif)" = old ] || fail "alpha: the old output changed"
"$tool" write alpha.bmp alpha.tif --background 10,200,30 2>alpha.err || fail "alpha --background"
same alpha.tif alpha.want.png || fail "alpha --background: pixels"
"$tool" write alpha.bmp alpha2.tif --background '#0ac81e' 2>/dev/null && cmp -s alpha.tif alpha2.tif ||
    fail "alpha --background #0ac81e"

# Written by ImageMagick: name|ImageMagick's BMP format|convert arguments|the TIFF's mode
if command -v convert >/dev/null; then
    "$py" kinds.py source source.png
    while IFS='|' read -r name format args mode; do
        # shellcheck disable=SC2086
        convert source.png $args "$format:im-$name.bmp"
        convert "im-$name.bmp" "im-$name.want.png"
        "$tool" write "im-$name.bmp" "im-$name.tif" 2>"im-$name.err" ||
            { fail "IM $name: $(cat "im-$name.err")"; continue; }
        same "im-$name.tif" "im-$name.want.png" || fail "IM $name: pixels"
        [ "$(mode_of "im-$name.tif")" = "$mode" ] || fail "IM $name: a TIFF of mode $(mode_of "im-$name.tif")"
    done <<'IM'
default-8bit|BMP3|-colors 200 -type Palette|P
rle8|BMP|-colors 200 -type Palette -compress RLE|P
os2-8bit|BMP2|-colors 200 -type Palette|P
4bit|BMP3|-colors 16 -type Palette|P
rgb565|BMP|-define bmp:subtype=RGB565|RGB
rgb555|BMP|-define bmp:subtype=RGB555|RGB
argb-opaque|BMP|-alpha on -define bmp:subtype=ARGB8888|RGB
bmp3-24|BMP3||RGB
v5-24|BMP||RGB
os2-24|BMP2||RGB
mono|BMP3|-monochrome|1
IM
    # ImageMagick's default 8-bit file really is RLE8 (compression 1 in its header).
    "$py" -c '
import struct, sys
b = open(sys.argv[1], "rb").read()
sys.exit(struct.unpack_from("<I", b, 30)[0] != 1)
' im-default-8bit.bmp || fail "IM's 8-bit BMP is not RLE8 here"
fi

# A damaged RLE stream and a truncated one are refused, not shown half.
"$py" -c '
import struct
data = bytes((3, 0x12, 0, 0))  # one row, then the data ends
info = struct.pack("<IiiHHIIiiII", 40, 8, 4, 1, 4, 2, len(data), 0, 0, 16, 0)
table = bytes(64)
off = 14 + 40 + 64
open("cut-rle.bmp", "wb").write(struct.pack("<2sIHHI", b"BM", off + len(data), 0, 0, off) + info + table + data)
'
status=0
"$tool" write cut-rle.bmp cut-rle.tif 2>cut.err || status=$?
[ "$status" -eq 1 ] && grep -q 'truncated RLE data' cut.err || fail "cut RLE: $status $(cat cut.err)"

finish bmp
