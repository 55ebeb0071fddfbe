#!/usr/bin/env bash
# TIFF files the filter does not read are told what they are and what stops their read, as the
# filter's description says, by `info` (text and --json) and by `read`, with the filter's result
# code; the read limits (rows that fit 16-bit
# RowBytes: 21844 columns at 24 bits, 65532 at 8, 65535 at 1; 65535 rows) are stated by
# `info` and `read`, at their exact edges; a multi-page file gets a note that only the first
# page was read. Files made by libtiff's tiffcp, by Pillow and by hand.
# $1: the tiffbridge binary, $2: a scratch folder.
set -euo pipefail
source "$(dirname "$0")/common.bash"

cp "$TB_TESTDATA_DIR/rgb-3c-8b.tiff" rgb.tif
cp "$TB_TESTDATA_DIR/rgb-3c-16b.tiff" rgb16.tif
tiffcp -t rgb.tif tiled.tif
tiffcp -8 rgb.tif big.tif
tiffcp -c zip rgb.tif zip.tif
tiffcp -c jpeg -r 16 rgb.tif ycbcr.tif
tiffcp -p separate rgb.tif planes.tif
tiffcp rgb.tif rgb.tif rgb.tif three.tif
"$py" - <<'PY'
import struct
from PIL import Image
rgb = Image.open("rgb.tif")
rgb.convert("CMYK").save("cmyk.tif")
rgb.convert("RGBA").save("rgba.tif")
rgb.convert("F").save("float.tif")
rgb.convert("LA").save("greyalpha.tif")
rgb.convert("RGB").save("jpeg.tif", compression="jpeg")

def tiff(path, w, h, bits, data, count=None, extra=()):
    """A little-endian TIFF, directory first, one strip of `data`, grey."""
    fields = {e[0]: e for e in [(256, 3, 1, w), (257, 3, 1, h), (258, 3, 1, bits),
                                (259, 3, 1, 1), (262, 3, 1, 1), (273, 4, 1, 0), (277, 3, 1, 1),
                                (278, 3, 1, h), (279, 4, 1, len(data) if count is None else count)]}
    fields.update({e[0]: e for e in extra})
    entries = sorted(fields.values())
    start = 8 + 2 + 12 * len(entries) + 4
    ifd = struct.pack("<H", len(entries))
    for tag, kind, n, value in entries:
        value = start if tag == 273 else value
        ifd += struct.pack("<HHI", tag, kind, n)
        ifd += struct.pack("<HH", value, 0) if kind == 3 else struct.pack("<I", value)
    open(path, "wb").write(b"II*\0" + struct.pack("<I", 8) + ifd + b"\0\0\0\0" + data)

tiff("grey2.tif", 16, 4, 2, bytes(16))
tiff("cut.tif", 64, 64, 8, bytes(1000), count=64 * 64)  # the strip ends 3 KB early
tiff("predicted.tif", 16, 4, 8, bytes(64), extra=[(259, 3, 1, 5), (317, 3, 1, 3)])
open("empty.tif", "wb").close()
open("short.tif", "wb").write(b"II*\0")
open("png.tif", "wb").write(open("rgb.tif", "rb").read()[:0] + b"\x89PNG\r\n\x1a\n" + bytes(40))
tiff("wide.tif", 70000, 2, 8, bytes(420000), extra=[(256, 4, 1, 70000), (262, 3, 1, 2),
                                                  (258, 3, 1, 8), (277, 3, 1, 3)])
tiff("lab.tif", 4, 2, 8, bytes(24), extra=[(262, 3, 1, 8), (277, 3, 1, 3)])
with open("lost.tif", "wb") as f:  # the first directory past the end of the file
    f.write(b"II*\0" + struct.pack("<I", 1 << 20) + bytes(20))
PY

# file|code|what info and read say
while IFS='|' read -r file code what; do
    status=0
    out=$("$tool" info "$file" 2>&1) || status=$?
    [ "$status" -eq 1 ] || fail "info $file: exit status $status"
    [ "$out" = "$file: $what ($code)" ] || fail "info $file: '$out', not '$what ($code)'"
    json=$("$tool" info --json "$file") || true
    "$py" -c '
import json, sys
o = json.loads(sys.argv[1])
assert o["result"] == int(sys.argv[2]) and o["why"] == sys.argv[3] + " (" + sys.argv[2] + ")", o
assert o["whole"] is False, o
' "$json" "$code" "$what" || fail "info --json $file: $json"
    status=0
    "$tool" read "$file" out.bmp 2>read.err || status=$?
    [ "$status" -eq 1 ] || fail "read $file: exit status $status"
    [ "$(cat read.err)" = "tiffbridge read: $file: $what ($code)" ] ||
        fail "read $file: '$(cat read.err)'"
    [ -e out.bmp ] && fail "read $file: left out.bmp"
done <<'REFUSED'
float.tif|-576|a greyscale image, 32-bit floating-point samples, uncompressed: floating-point samples are not read (unsigned integers are)
empty.tif|-576|an empty file, not a TIFF file
short.tif|-576|too short for a TIFF file
png.tif|-576|a PNG file, not a TIFF file
lost.tif|-576|damaged: the first directory lies outside the file
wide.tif|-572|an RGB image, 8-bit samples, 3 a pixel, uncompressed: an image of 70000 x 2 pixels: at most 65535 a side are read
lab.tif|-572|a CIE L*a*b* image, 8-bit samples, 3 a pixel, uncompressed: this photometric interpretation has no colour step in the reader
REFUSED

# JPEG files, Pillow's and libtiff's YCbCr ones, are read through the JPEG library.
for file in jpeg.tif ycbcr.tif; do
    [ "$("$tool" info "$file")" = "$file: width 157, height 151, depth 24" ] ||
        fail "info $file: $("$tool" info "$file")"
    "$tool" read "$file" "$file.bmp" --quiet || fail "read $file"
    [ -s "$file.bmp" ] || fail "read $file: no bitmap"
done

# Files the filter's probe accepts and its read refuses: `info` says so without a code (the
# probe gave none), the read with the read's code.
for recipe in "cut.tif|a greyscale image, 8-bit samples, uncompressed: damaged: the image data ends before the image does" \
    "predicted.tif|a greyscale image, 8-bit samples, LZW compression, predictor 3: predictor 3 is not undone (horizontal differencing, 2, is)"; do
    IFS='|' read -r file what <<<"$recipe"
    status=0
    out=$("$tool" info "$file" 2>&1) || status=$?
    [ "$status" -eq 1 ] && [ "$out" = "$file: $what" ] || fail "info $file: $status '$out'"
done

# Files that `info` accepts and `read` refuses: the read says why from the file.
while IFS='|' read -r file code what; do
    status=0
    "$tool" read "$file" out.bmp 2>read.err || status=$?
    [ "$status" -eq 1 ] || fail "read $file: exit status $status"
    [ "$(cat read.err)" = "tiffbridge read: $file: $what ($code)" ] ||
        fail "read $file: '$(cat read.err)', not '$what ($code)'"
done <<'READ'
cut.tif|-576|a greyscale image, 8-bit samples, uncompressed: damaged: the image data ends before the image does
predicted.tif|-509|a greyscale image, 8-bit samples, LZW compression, predictor 3: predictor 3 is not undone (horizontal differencing, 2, is)
READ

# Kinds that the host's own look once called refused and the filter reads: info gives the
# filter's depth and read succeeds; the layouts of the same RGB picture read as it does.
while IFS='|' read -r file depth same; do
    line=$("$tool" info "$file" 2>&1) || fail "info $file: '$line'"
    [ "$line" = "$file: width 157, height 151, depth $depth" ] || fail "info $file: '$line'"
    "$tool" read "$file" "$file.png" --quiet 2>read.err || fail "read $file: $(cat read.err)"
    if [ "$same" = yes ]; then
        "$tool" read rgb.tif rgb-read.png --quiet
        cmp -s <("$py" -c 'import sys; from PIL import Image; sys.stdout.buffer.write(Image.open(sys.argv[1]).tobytes())' "$file.png") \
            <("$py" -c 'import sys; from PIL import Image; sys.stdout.buffer.write(Image.open(sys.argv[1]).tobytes())' rgb-read.png) ||
            fail "read $file: not the pixels of the strips' file"
    fi
done <<'READ'
tiled.tif|24|yes
big.tif|24|yes
zip.tif|24|yes
planes.tif|24|yes
cmyk.tif|24|no
rgba.tif|24|no
greyalpha.tif|8|no
rgb16.tif|24|no
READ

# Pages: the count in info, a note from read.
[ "$("$tool" info three.tif)" = "three.tif: width 157, height 151, depth 24; 3 pages, only the first is read" ] ||
    fail "info three pages: $("$tool" info three.tif)"
"$tool" info --json three.tif | grep -q '"pages": 3' || fail "info --json three pages"
"$tool" read three.tif three.bmp 2>pages.err || fail "read three pages"
[ "$(cat pages.err)" = "tiffbridge read: three.tif: 3 pages; only the first was read" ] ||
    fail "read three pages: '$(cat pages.err)'"
"$tool" read rgb.tif one.bmp
cmp -s one.bmp three.bmp || fail "read three pages: not the first page"
"$tool" read three.tif quiet.bmp --quiet 2>quiet.err && [ ! -s quiet.err ] ||
    fail "read three pages --quiet: $(cat quiet.err)"

# The read limits at their edges: one more column or row than the filter takes is refused
# before anything is allocated, in the words info uses, with a way to read a part.
"$py" - <<'PY'
from PIL import Image
for name, mode, w, h in [("w21844", "RGB", 21844, 3), ("w21845", "RGB", 21845, 3),
                         ("g65532", "L", 65532, 3), ("g65533", "L", 65533, 3),
                         ("b65535", "1", 65535, 2), ("h65535", "L", 3, 65535)]:
    im = Image.new(mode, (w, h))
    im.putpixel((w - 1, h - 1), 255 if mode != "RGB" else (255, 128, 1))
    im.save(name + ".tif")
PY
while IFS='|' read -r file limit; do
    line=$("$tool" info "$file")
    json=$("$tool" info --json "$file")
    status=0
    "$tool" read "$file" "$file.bmp" 2>limit.err || status=$?
    if [ -z "$limit" ]; then
        [[ $line != *"cannot be read whole"* ]] || fail "info $file: '$line'"
        grep -q '"whole": true' <<<"$json" || fail "info --json $file: $json"
        [ "$status" -eq 0 ] || fail "read $file: $(cat limit.err)"
        "$py" "$here/pictures.py" shows "$file" "$file.bmp" \
            "$("$py" -c 'import sys; from PIL import Image; print(Image.open(sys.argv[1]).mode)' "$file.bmp")" ||
            fail "read $file: other pixels"
    else
        [[ $line == *"; cannot be read whole: $limit" ]] || fail "info $file: '$line'"
        grep -q "\"whole\": false, \"limit\": \"$limit\"" <<<"$json" || fail "info --json $file: $json"
        [ "$status" -eq 1 ] || fail "read $file: exit status $status"
        [ "$(cat limit.err)" = "tiffbridge read: $file: cannot be read whole: $limit (--area X0,Y0,X1,Y1 with --canvas W,H reads a part)" ] ||
            fail "read $file: '$(cat limit.err)'"
    fi
done <<'LIMITS'
w21844.tif|
w21845.tif|21845 pixels wide; at most 21844 at 24 bits
g65532.tif|
g65533.tif|65533 pixels wide; at most 65532 at 8 bits
b65535.tif|
h65535.tif|
LIMITS
# A canvas wider than the filter reads, without an area, is the area: refused the same way.
status=0
"$tool" read w21844.tif canvas.bmp --canvas 21845,3 2>canvas.err || status=$?
[ "$status" -eq 1 ] && [ "$(cat canvas.err)" = "tiffbridge read: w21844.tif: the canvas is too large without --area: 21845 pixels wide; at most 21844 at 24 bits (--area X0,Y0,X1,Y1 with --canvas W,H reads a part)" ] ||
    fail "a canvas too wide: $status '$(cat canvas.err)'"
# The part that --area names is read.
"$tool" read w21845.tif part.bmp --canvas 21844,3 --area 0,0,21843,2 || fail "read a part"
"$py" -c '
import sys
from PIL import Image
a = Image.open("w21845.tif").crop((0, 0, 21844, 3))
b = Image.open("part.bmp")
sys.exit(a.tobytes() != b.convert("RGB").tobytes())
' || fail "read a part: other pixels"

finish refusals
