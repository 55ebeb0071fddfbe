#!/usr/bin/env bash
# `tiffbridge read`: TIFF files (the public samples and tiffcp copies of them in other
# compressions, byte orders, fill orders and strip sizes) read into BMP files whose pixels and
# colour tables must be those libtiff decodes; areas on a canvas; refused files and bad usage.
# $1: the tiffbridge binary, $2: a scratch folder.
set -euo pipefail
tool=$(realpath "$1")
work=$2
expect=$(realpath "${TB_BUILD_DIR:?}")/tiff_expect
rm -rf "$work"
mkdir -p "$work"
cd "$work"
# Our own copy of the samples: the filter opens files exclusively and tests run in parallel.
cp -r "${TB_TESTDATA_DIR:?}" sample-copy
samples=$PWD/sample-copy
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Compares a BMP written by `tiffbridge read` with what tiff_expect says a read must place,
# at the area X0,Y0 of a canvas that started all zero (or of a bitmap the image's size).
cat >check.py <<'PY'
import struct, sys

def bmp(path):
    b = open(path, "rb").read()
    assert b[:2] == b"BM", "not a BMP file"
    size, _, _, off = struct.unpack_from("<IHHI", b, 2)
    assert size == len(b), "file size field %d, file %d bytes" % (size, len(b))
    (hsize, w, h, planes, bits, comp, image, _, _, used, _) = struct.unpack_from("<IiiHHIIiiII", b, 14)
    assert hsize == 40 and planes == 1 and comp == 0 and h > 0
    stride = ((w * bits + 31) // 32) * 4
    assert image == stride * h and off == 54 + 4 * used and off + image == len(b)
    table = b[54:off]
    rows = [b[off + (h - 1 - y) * stride: off + (h - y) * stride] for y in range(h)]  # top first
    return bits, w, h, table, rows

def expected(path):
    b = open(path, "rb").read()
    head, rest = b.split(b"\n", 1)
    depth, w, h, rb, colors = map(int, head.split())
    table, pix = rest[:4 * colors], rest[4 * colors:]
    return depth, w, h, table, [pix[y * rb:(y + 1) * rb] for y in range(h)]

def pixel(row, x, bits):
    if bits == 1:
        return (row[x // 8] >> (7 - x % 8)) & 1
    n = bits // 8
    return row[n * x: n * x + n]

got_path, want_path = sys.argv[1], sys.argv[2]
x0, y0, x1, y1 = map(int, sys.argv[3:7]) if len(sys.argv) > 3 else (0, 0, 1 << 30, 1 << 30)
bits, w, h, table, rows = bmp(got_path)
depth, ew, eh, etable, erows = expected(want_path)
problems = []
if bits != depth:
    problems.append("depth %d, expected %d" % (bits, depth))
if table != etable:
    problems.append("colour table of %d entries differs (expected %d)" % (len(table) // 4, len(etable) // 4))
zero = 0 if bits == 1 else bytes(bits // 8)
for y in range(h):
    for x in range(w):
        inside = x0 <= x <= x1 and y0 <= y <= y1 and x - x0 < ew and y - y0 < eh
        want = pixel(erows[y - y0], x - x0, bits) if inside else zero
        if pixel(rows[y], x, bits) != want:
            problems.append("pixel %d,%d differs" % (x, y))
            break
    if len(problems) > 3:
        break
if problems:
    print("%s: %s" % (got_path, "; ".join(problems)))
    sys.exit(1)
PY

# The sample files this reader takes, and copies of them that tiffcp stores differently.
readable=(minisblack-1c-8b miniswhite-1c-1b palette-1c-1b palette-1c-4b palette-1c-8b rgb-3c-8b)
inputs=()
for name in "${readable[@]}"; do
    cp "$samples/$name.tiff" "$name.tif"
    inputs+=("$name")
    tiffcp -c packbits -r 5 "$samples/$name.tiff" "$name-packbits.tif" 2>/dev/null
    tiffcp -B -r 1 "$samples/$name.tiff" "$name-be.tif" 2>/dev/null
    tiffcp -f lsb2msb -r 7 "$samples/$name.tiff" "$name-fill2.tif" 2>/dev/null
    inputs+=("$name-be" "$name-fill2" "$name-packbits")
done

for name in "${inputs[@]}"; do
    "$expect" "$name.tif" "$name.raw" || { fail "$name: no expectation"; continue; }
    "$tool" read "$name.tif" "$name.bmp" --quiet || { fail "$name: read"; continue; }
    python3 check.py "$name.bmp" "$name.raw" || fail "$name: pixels"
done

# An area on a canvas: the image's top-left pixel at the area's top-left, cropped to it,
# the rest of the canvas left at 0.
"$tool" read rgb-3c-8b.tif canvas.bmp --canvas 200,100 --area 60,30,199,99 || fail "canvas read"
python3 check.py canvas.bmp rgb-3c-8b.raw 60 30 199 99 || fail "canvas pixels"
"$tool" read miniswhite-1c-1b-packbits.tif canvas1.bmp --canvas 170,60 --area 5,3,100,59 ||
    fail "1-bit canvas read"
python3 check.py canvas1.bmp miniswhite-1c-1b-packbits.raw 5 3 100 59 || fail "1-bit canvas pixels"
"$tool" read palette-1c-4b.tif crop.bmp --area 10,20,40,50 || fail "cropped read"
python3 check.py crop.bmp palette-1c-4b.raw 10 20 40 50 || fail "cropped pixels"

# PNG output of the same read.
"$tool" read palette-1c-8b.tif out.png --quiet || fail "png read"
[ "$(head -c 4 out.png | od -An -tx1 | tr -d ' ')" = 89504e47 ] || fail "png signature"

# Failures: the code and its meaning, exit 1, no output file.
printf 'no TIFF file here, only a few words of text' >text.tif
tiffcp -c lzw "$samples/minisblack-1c-8b.tiff" lzw.tif 2>/dev/null
check_failure() { # INPUT OUTPUT CODE ARGS...
    local input=$1 output=$2 code=$3
    shift 3
    set +e
    "$tool" read "$input" "$output" "$@" 2>"$output.err"
    local status=$?
    set -e
    [ "$status" -eq 1 ] || fail "$input: exit $status"
    grep -q -- "($code)" "$output.err" || fail "$input: no code $code: $(cat "$output.err")"
    grep -q "$input" "$output.err" || fail "$input: message names no file"
    [ -e "$output" ] && fail "$input: output left"
    ls "$output".* 2>/dev/null | grep -v '\.err$' && fail "$input: temporary file left"
    return 0
}
check_failure text.tif text.bmp -576
check_failure missing.tif missing.bmp -504
/usr/bin/python3 -c 'from PIL import Image; Image.open("rgb-3c-8b.tif").convert("F").save("float.tif")'
check_failure float.tif float.bmp -576
check_failure minisblack-1c-8b.tif outside.bmp -501 --canvas 50,50 --area 10,10,50,20

# Usage errors: exit 2.
for args in "" "a.tif" "a.tif b.bmp c.bmp" "a.tif b.gif" "a.tif b.bmp --canvas 0,5" \
    "a.tif b.bmp --area 1,2,3" "a.tif b.bmp --bogus"; do
    set +e
    # shellcheck disable=SC2086
    "$tool" read $args 2>/dev/null
    status=$?
    set -e
    [ "$status" -eq 2 ] || fail "usage '$args': exit $status"
done

# A batch: every input converted, or named in a failure; the summary counts both.
set +e
"$tool" read -j 2 minisblack-1c-8b.tif rgb-3c-8b-be.tif text.tif --out-dir batch --quiet >batch.out 2>batch.err
status=$?
set -e
[ "$status" -eq 1 ] || fail "batch: exit $status"
[ -s batch/minisblack-1c-8b.bmp ] && [ -s batch/rgb-3c-8b-be.bmp ] || fail "batch outputs"
python3 check.py batch/rgb-3c-8b-be.bmp rgb-3c-8b-be.raw || fail "batch pixels"
grep -q 'text.tif' batch.err || fail "batch failure not named"

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)" >&2
    exit 1
fi
echo "read: all checks passed"
