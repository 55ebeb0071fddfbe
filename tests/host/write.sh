#!/usr/bin/env bash
# `tiffbridge write`: BMP files of every accepted kind written as TIFF files, checked with
# libtiff's tiffinfo and tiffdump; refused inputs and filter failures reported with exit 1.
# $1: the tiffbridge binary, $2: a scratch folder.
set -euo pipefail
tool=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
cd "$work"
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# BMP maker and TIFF checker, standard library only.
cat >bmp.py <<'PY'
import json, re, struct, subprocess, sys

def make(path, kind, w, h, seed, topdown=False, palette=None, compression=0, bits=None,
         truncate=0):
    """Writes a BMP; pixels are a deterministic function of (x, y, seed)."""
    bits = bits or {"1": 1, "8": 8, "24": 24}[kind]
    stride = ((w * bits + 31) // 32) * 4
    rows = []
    for y in range(h):  # picture rows, top first
        if bits == 1:
            row = bytearray(stride)
            for x in range(w):
                if (x * 7 + y * 13 + seed) % 5 < 2:
                    row[x // 8] |= 0x80 >> (x % 8)
        else:
            n = bits // 8
            row = bytearray((x * 7 + y * 31 + c * 11 + seed) % 256
                            for x in range(w) for c in range(n))
            row += bytes(stride - len(row))
        rows.append(bytes(row))
    stored = rows if topdown else rows[::-1]
    pal = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in (palette or []))
    data = b"".join(stored)
    off = 14 + 40 + len(pal)
    head = struct.pack("<2sIHHI", b"BM", off + len(data), 0, 0, off)
    info = struct.pack("<IiiHHIIiiII", 40, w, -h if topdown else h, 1, bits, compression,
                       len(data), 2835, 2835, len(palette or []), 0)
    blob = head + info + pal + data
    if truncate:
        blob = blob[:-truncate]
    open(path, "wb").write(blob)

def area_pixels(path, x0, y0, x1, y1):
    """The area of a BMP as TIFF stores it uncompressed: rows top first, RGB order."""
    blob = open(path, "rb").read()
    off, = struct.unpack_from("<I", blob, 10)
    w, h, _, bits = struct.unpack_from("<iiHH", blob, 18)
    stride = ((w * bits + 31) // 32) * 4
    top = h < 0
    h = abs(h)
    out = bytearray()
    for y in range(y0, y1 + 1):
        r = y if top else h - 1 - y
        row = blob[off + r * stride: off + (r + 1) * stride]
        if bits == 1:
            width = x1 - x0 + 1
            b = bytearray((width + 7) // 8)
            for i in range(width):
                x = x0 + i
                if row[x // 8] & (0x80 >> (x % 8)):
                    b[i // 8] |= 0x80 >> (i % 8)
            out += b
        elif bits == 8:
            out += row[x0:x1 + 1]
        else:
            for x in range(x0, x1 + 1):
                bl, g, rd = row[3 * x:3 * x + 3]
                out += bytes((rd, g, bl))
    return bytes(out)

def tiff_pixels(path):
    """The decoded strips of a TIFF file, as tiffinfo -d prints them."""
    text = subprocess.run(["tiffinfo", "-d", path], capture_output=True, text=True).stdout
    out = bytearray()
    started = False
    for line in text.splitlines():
        if re.match(r"^Strip \d+:", line):
            started = True
            continue
        tokens = line.split()
        if started and tokens and all(re.fullmatch(r"[0-9a-f]{2}", t) for t in tokens):
            out += bytes(int(t, 16) for t in tokens)
    return bytes(out)

cmd = sys.argv[1]
if cmd == "make":
    kw = json.loads(sys.argv[7]) if len(sys.argv) > 7 else {}
    make(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6]), **kw)
elif cmd == "same":  # same BMP.bmp OUT.tif X0 Y0 X1 Y1
    want = area_pixels(sys.argv[2], *map(int, sys.argv[4:8]))
    got = tiff_pixels(sys.argv[3])
    if want != got:
        print("pixels differ: %d bytes expected, %d decoded" % (len(want), len(got)))
        sys.exit(1)
PY

grey=$(python3 -c 'import json; print(json.dumps({"palette": [[i, i, i] for i in range(256)]}))')
pal16=$(python3 -c 'import json; print(json.dumps({"palette": [[i * 16, 255 - i, 3 * i] for i in range(16)], "topdown": True}))')

tag() { tiffdump "$1" | grep -E "^$2 " || true; }

# 8-bit grey ramp: BlackIsZero, no ColorMap, the whole bitmap.
python3 bmp.py make grey.bmp 8 37 23 1 "$grey"
"$tool" write grey.bmp grey.tif || fail "grey write"
python3 bmp.py same grey.bmp grey.tif 0 0 36 22 || fail "grey pixels"
tag grey.tif Photometric | grep -q '1<1>' || fail "grey photometric"
tag grey.tif ColorMap | grep -q . && fail "grey has a ColorMap"

# 8-bit top-down file with a 16-entry palette and an area: a ColorMap whose entries past the
# palette are 0.
python3 bmp.py make pal.bmp 8 40 30 2 "$pal16"
"$tool" write pal.bmp pal.tif --area 3,5,33,21 || fail "palette write"
python3 bmp.py same pal.bmp pal.tif 3 5 33 21 || fail "palette pixels"
tag pal.tif Photometric | grep -q '1<3>' || fail "palette photometric"
# Captured first: grep -q stops reading early, and under pipefail tiffinfo's broken pipe
# would count as a failure.
colormap=$(tiffinfo -c pal.tif 2>/dev/null)
grep -Eq '^ +15: +61440 +61440 +11520$' <<<"$colormap" || fail "palette entry 15"
grep -Eq '^ +16: +0 +0 +0$' <<<"$colormap" || fail "palette entry 16 not 0"
grep -Eq '^ +255: +0 +0 +0$' <<<"$colormap" || fail "palette entry 255 not 0"

# 24-bit, four strips of 9 rows (419 x 3 = 1257 bytes a row), reversed area corners.
python3 bmp.py make rgb.bmp 24 421 31 3
"$tool" write rgb.bmp rgb.tif --area 419,30,1,2 || fail "rgb write"
python3 bmp.py same rgb.bmp rgb.tif 1 2 419 30 || fail "rgb pixels"
tag rgb.tif Photometric | grep -q '1<2>' || fail "rgb photometric"
tag rgb.tif StripOffsets | grep -q 'LONG (4) 4<' || fail "rgb strip count"

# 1-bit at an odd StartX, and --lzw on a 1-bit bitmap: written uncompressed.
python3 bmp.py make bits.bmp 1 75 19 4 '{"palette": [[0,0,0],[255,255,255]]}'
"$tool" write bits.bmp bits.tif --lzw --area 5,1,69,17 || fail "1-bit write"
python3 bmp.py same bits.bmp bits.tif 5 1 69 17 || fail "1-bit pixels"
tag bits.tif Compression | grep -q '1<1>' || fail "1-bit compression"
tag bits.tif Photometric | grep -q '1<1>' || fail "1-bit photometric"

# --lzw on an 8-bit bitmap decodes to the same pixels.
"$tool" write pal.bmp lzw.tif --lzw || fail "lzw write"
python3 bmp.py same pal.bmp lzw.tif 0 0 39 29 || fail "lzw pixels"
tag lzw.tif Compression | grep -q "1<5>" || fail "lzw compression"

# An existing, longer file is replaced whole.
head -c 100000 /dev/urandom >old.tif
"$tool" write grey.bmp old.tif || fail "replace write"
cmp -s old.tif grey.tif || fail "replaced file differs from a fresh one"

# Inputs the host refuses: a clear message, exit 1, no output.
python3 bmp.py make jpeg.bmp 24 8 8 5 '{"compression": 4}'
python3 bmp.py make b2.bmp 24 8 8 5 '{"bits": 2}'
python3 bmp.py make rle4at8.bmp 8 8 8 5 '{"palette": [[1,2,3]], "compression": 2}'
python3 bmp.py make short.bmp 24 8 8 5 '{"truncate": 7}'
printf 'not a bitmap at all, just some words of text' >text.bmp
for input in jpeg b2 rle4at8 short text missing; do
    set +e
    "$tool" write "$input.bmp" "$input.tif" 2>"$input.err"
    status=$?
    set -e
    [ "$status" -eq 1 ] || fail "$input: exit $status"
    grep -q "$input.bmp" "$input.err" || fail "$input: no message naming the file"
    [ -e "$input.tif" ] && fail "$input: output left"
done
grep -q 'holding a JPEG image' jpeg.err || fail "jpeg message: $(cat jpeg.err)"
grep -q '2-bit BMP files are not supported' b2.err || fail "2-bit message: $(cat b2.err)"
grep -q 'damaged BMP header: compression 2 at 8 bits' rle4at8.err || fail "rle message: $(cat rle4at8.err)"
grep -q 'truncated' short.err || fail "truncated message"
grep -q 'No such file or directory' missing.err || fail "missing message: $(cat missing.err)"

# A filter failure: code and meaning, exit 1; the old file is not touched by a refused area.
printf 'keep me' >keep.tif
set +e
"$tool" write grey.bmp keep.tif --area 0,0,37,5 2>area.err
status=$?
set -e
[ "$status" -eq 1 ] || fail "area outside: exit $status"
grep -q -- '-501' area.err || fail "area outside: no code"
[ "$(cat keep.tif)" = "keep me" ] || fail "refused write touched the old file"

# Usage errors: exit 2.
for args in "" "grey.bmp" "grey.bmp x.tif --area 1,2,3" "grey.bmp x.tif --bogus"; do
    set +e
    # shellcheck disable=SC2086
    "$tool" write $args 2>/dev/null
    status=$?
    set -e
    [ "$status" -eq 2 ] || fail "usage '$args': exit $status"
done

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)" >&2
    exit 1
fi
echo "write: all checks passed"
