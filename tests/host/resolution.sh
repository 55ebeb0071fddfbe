#!/usr/bin/env bash
# Resolutions through the host: a BMP's pixels per metre and a PNG's pHYs (in metres) become
# the written TIFF's X/YResolution as Pillow and tiffinfo see them (75 dpi when the picture
# has none); a TIFF's resolution, in inches or centimetres, becomes a read BMP's pixels per
# metre and a read PNG's pHYs.
# $1: the tiffbridge binary, $2: a scratch folder.
set -euo pipefail
source "$(dirname "$0")/common.bash"

cat >dpi.py <<'PY'
import struct, sys
from PIL import Image

def bmp(path, xppm, yppm):
    """An 8-bit grey BMP of 19 x 7 pixels with these pixels per metre."""
    w, h, stride = 19, 7, 20
    table = b"".join(bytes((i, i, i, 0)) for i in range(256))
    off = 14 + 40 + len(table)
    data = b"".join(bytes((x * 11 + y * 5) % 256 for x in range(w)) + b"\0" for y in range(h))
    with open(path, "wb") as f:
        f.write(struct.pack("<2sIHHI", b"BM", off + len(data), 0, 0, off))
        f.write(struct.pack("<IiiHHIIiiII", 40, w, h, 1, 8, 0, len(data), xppm, yppm, 256, 0))
        f.write(table + data)

def png(path, dpi):
    im = Image.new("RGB", (23, 9), (10, 200, 30))
    if dpi == "none":
        im.save(path)
    else:
        im.save(path, dpi=tuple(float(v) for v in dpi.split(",")))

def tiff(path, dpi):
    im = Image.new("L", (17, 5), 99)
    if dpi == "none":
        im.save(path)
    else:
        im.save(path, dpi=tuple(float(v) for v in dpi.split(",")))

def dpi(path):
    """The resolution Pillow finds, as X,Y dots per inch rounded to tenths, or none."""
    info = Image.open(path).info
    if "dpi" not in info:
        return "none"
    return "%.1f,%.1f" % tuple(float(v) for v in info["dpi"])

def ppm(path):
    """A BMP's pixels per metre, as stored."""
    return "%d,%d" % struct.unpack_from("<ii", open(path, "rb").read(), 38)

if __name__ == "__main__":
    what = sys.argv[1]
    if what == "bmp":
        bmp(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    elif what == "png":
        png(sys.argv[2], sys.argv[3])
    elif what == "tiff":
        tiff(sys.argv[2], sys.argv[3])
    elif what == "dpi":
        print(dpi(sys.argv[2]))
    else:
        print(ppm(sys.argv[2]))
PY
dpi() { "$py" dpi.py "$@"; }

# Writes: the picture's resolution, the dpi Pillow then finds in the TIFF file.
while read -r name expected make; do
    # shellcheck disable=SC2086
    set -- $make
    dpi "$@"
    "$tool" write "$2" "$name.tif" 2>"$name.err" || fail "$name: $(cat "$name.err")"
    got=$(dpi dpi "$name.tif")
    [ "$got" = "$expected" ] || fail "write $name: $got dpi, not $expected"
done <<'WRITES'
bmp-100-150 100.0,150.0 bmp in1.bmp 3937 5906
bmp-none 75.0,75.0 bmp in2.bmp 0 0
png-300 300.0,300.0 png in4.png 300,300
png-96-48 96.0,48.0 png in5.png 96,48
png-none 75.0,75.0 png in6.png none
WRITES
# libtiff reads the same resolution and unit.
tiffinfo bmp-100-150.tif >info.txt 2>/dev/null
grep -q "Resolution: 100.*, 150.* pixels/inch" info.txt ||
    fail "tiffinfo: $(grep Resolution info.txt || echo no resolution)"

# Reads: the TIFF's resolution into the BMP's pixels per metre and the PNG's pHYs.
dpi tiff t200.tif 200,100
dpi tiff tnone.tif none
cp t200.tif tcm.tif
tiffset -s 296 3 tcm.tif       # centimetres
tiffset -s 282 40.0 tcm.tif    # 40 per cm: 4000 per metre
tiffset -s 283 20.0 tcm.tif
cp t200.tif tnounit.tif
tiffset -s 296 1 tnounit.tif    # a ratio of the axes, no size: no resolution
while read -r in out expected; do
    "$tool" read "$in" "$out" 2>"$out.err" || fail "read $in: $(cat "$out.err")"
    case $out in
    *.bmp) got=$(dpi ppm "$out") ;;
    *) got=$(dpi dpi "$out") ;;
    esac
    [ "$got" = "$expected" ] || fail "read $in into $out: $got, not $expected"
done <<'READS'
t200.tif t200.bmp 7874,3937
t200.tif t200.png 200.0,100.0
tcm.tif tcm.bmp 4000,2000
tcm.tif tcm.png 101.6,50.8
tnone.tif tnone.bmp 2835,2835
tnone.tif tnone.png none
tnounit.tif tnounit.bmp 2835,2835
tnounit.tif tnounit.png none
READS
finish resolution
