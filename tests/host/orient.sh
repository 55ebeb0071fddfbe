#!/usr/bin/env bash
# `read --auto-orient`: the picture turned as the Orientation tag says, for all eight values, as
# ImageMagick's -auto-orient turns the same file; at 1, 8 and 24 bits (bit rows, bytes and
# pixels), into BMP and PNG; with --canvas and --area the read stays in stored order and the
# whole bitmap is turned after it; without the option the stored order is kept.
# $1: the tiffbridge binary, $2: a scratch folder.
set -euo pipefail
source "$(dirname "$0")/common.bash"

# Small pictures of distinct pixels, odd sizes so that a swap or an off-by-one shows.
"$py" - <<'PY'
from PIL import Image
rgb = Image.new("RGB", (7, 5))
rgb.putdata([(x * 36, y * 50, (x * 7 + y * 13) % 256) for y in range(5) for x in range(7)])
rgb.save("rgb.tif")
grey = Image.new("L", (9, 4))
grey.putdata([(x * 28 + y * 3) % 256 for y in range(4) for x in range(9)])
grey.save("grey.tif")
bits = Image.new("1", (11, 6))
bits.putdata([255 if (x * 3 + y * y) % 5 < 2 else 0 for y in range(6) for x in range(11)])
bits.save("bits.tif")
PY

# The same pixels as RGB rows, whatever the files' formats.
same_pixels() {
    "$py" -c '
import sys
from PIL import Image
a, b = (Image.open(p).convert("RGB") for p in sys.argv[1:3])
sys.exit(0 if a.size == b.size and a.tobytes() == b.tobytes() else 1)
' "$1" "$2"
}

for base in rgb grey bits; do
    for n in 1 2 3 4 5 6 7 8; do
        cp "$base.tif" "o$n.tif"
        tiffset -s 274 "$n" "o$n.tif"
        convert "o$n.tif" -auto-orient "png24:want$n.png"
        for ext in png bmp; do
            "$tool" read "o$n.tif" "got$n.$ext" --auto-orient --quiet ||
                fail "$base orientation $n: read to $ext"
            same_pixels "got$n.$ext" "want$n.png" ||
                fail "$base orientation $n: $ext not as ImageMagick's -auto-orient"
        done
        # Without the option the stored order stays.
        "$tool" read "o$n.tif" "stored$n.png" --quiet
        same_pixels "stored$n.png" "$base.tif" || fail "$base orientation $n: not in stored order"
        # An area of a larger canvas is in stored coordinates: the read without the option,
        # turned by ImageMagick as a whole, is what the option gives.
        "$tool" read "o$n.tif" "plain$n.png" --canvas 20,16 --area 3,2,19,15 --quiet
        convert "plain$n.png" -orient "$(tiffinfo "o$n.tif" 2>/dev/null | sed -n 's/^ *Orientation: //p' |
            "$py" -c '
import sys
names = {"row 0 top, col 0 lhs": "TopLeft", "row 0 top, col 0 rhs": "TopRight",
         "row 0 bottom, col 0 rhs": "BottomRight", "row 0 bottom, col 0 lhs": "BottomLeft",
         "row 0 lhs, col 0 top": "LeftTop", "row 0 rhs, col 0 top": "RightTop",
         "row 0 rhs, col 0 bottom": "RightBottom", "row 0 lhs, col 0 bottom": "LeftBottom"}
print(names[sys.stdin.read().strip()])')" -auto-orient "png24:wantarea$n.png"
        "$tool" read "o$n.tif" "area$n.png" --canvas 20,16 --area 3,2,19,15 --auto-orient --quiet
        same_pixels "area$n.png" "wantarea$n.png" ||
            fail "$base orientation $n: --area with --auto-orient not the turned canvas"
    done
done

# Orientations 5 to 8 swap the resolutions with the sides.
"$py" -c '
from PIL import Image
Image.new("RGB", (6, 3), (10, 20, 30)).save("res.tif", dpi=(300, 100))
'
tiffset -s 274 6 res.tif
"$tool" read res.tif res.bmp --auto-orient --quiet
"$py" -c '
import struct, sys
h = open("res.bmp", "rb").read()[14:54]
w, hh, x, y = struct.unpack("<ii", h[4:12]) + struct.unpack("<ii", h[24:32])
sys.exit(0 if (w, hh) == (3, 6) and abs(x - 3937) <= 1 and abs(y - 11811) <= 1 else 1)
' || fail "orientation 6: sides or resolutions not swapped"

finish orient
