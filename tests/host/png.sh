#!/usr/bin/env bash
# PNG files through `tiffbridge write`: every kind the filter takes becomes a TIFF file that
# Pillow and libtiff decode to the PNG's pixels; 2- and 4-bit grey is scaled with a note;
# 16-bit samples are reduced to 8 with a note; an alpha channel that leaves every pixel opaque
# is dropped; real transparency is refused in one line with exit 1, naming --background, which
# places the picture on that colour. PNG files out of
# `tiffbridge read`: the written TIFF files come back as the PNG files they were made from, and
# TIFF files of libtiff and Pillow as the colours Pillow decodes, each kind in its PNG kind.
# $1: the tiffbridge binary, $2: a scratch folder.
set -euo pipefail
source "$(dirname "$0")/common.bash"
photometric() { tiffdump "$1" | sed -n 's/^Photometric (262) SHORT (3) 1<\([0-9]*\)>$/\1/p'; }
has_tag() { tiffdump "$1" | grep -q "^$2 "; }

# kind, width, height, the mode Pillow must find in the TIFF, its Photometric, its bits per
# sample. The sizes give several strips to the larger kinds.
while read -r kind w h mode photo bits; do
    pictures make "$kind" "$kind.png" "$w" "$h" 5
    for lzw in "" --lzw; do
        out=$kind${lzw:+-lzw}.tif
        status=0
        "$tool" write "$kind.png" "$out" $lzw 2>"$out.err" || status=$?
        if [ "$status" -ne 0 ]; then
            fail "$kind $lzw: exit status $status: $(cat "$out.err")"
            continue
        fi
        pictures same "$kind.png" "$out" "$mode" || fail "$kind $lzw: Pillow's pixels"
        [ "$(photometric "$out")" = "$photo" ] || fail "$kind $lzw: Photometric not $photo"
        tiffinfo "$out" 2>/dev/null | grep -q "Bits/Sample: $bits" || fail "$kind $lzw: bits"
        # libtiff itself must decode every strip without an error (its warnings about the
        # directory's extra tags are no fault).
        tiffcp -c none "$out" "$out.copy.tif" 2>"$out.tiffcp" && ! grep -qv Warning "$out.tiffcp" ||
            fail "$kind $lzw: tiffcp: $(cat "$out.tiffcp")"
        pictures same "$kind.png" "$out.copy.tif" "$mode" || fail "$kind $lzw: libtiff's copy"
    done
    case $kind in
    palette*)
        has_tag "$kind.tif" Colormap || fail "$kind: no ColorMap"
        ;;
    *)
        has_tag "$kind.tif" Colormap && fail "$kind: a ColorMap"
        ;;
    esac
    case $kind in
    grey2 | grey4)
        grep -q "^tiffbridge write: $kind.png: ${kind#grey}-bit grey levels scaled to 8 bits$" \
            "$kind.tif.err" || fail "$kind: no note of the scaling"
        ;;
    *)
        [ -s "$kind.tif.err" ] && fail "$kind: said $(cat "$kind.tif.err")"
        ;;
    esac
done <<'KINDS'
bilevel 75 19 1 1 1
grey 301 47 L 1 8
grey2 37 23 L 1 8
grey4 38 21 L 1 8
palette 203 67 P 3 8
palette16 41 29 P 3 8
rgb 133 41 RGB 2 8
KINDS

# Back again: each TIFF file read into a PNG file of its kind with the original's pixels.
while read -r kind mode; do
    for lzw in "" -lzw; do
        "$tool" read "$kind$lzw.tif" "$kind$lzw-back.png" 2>"$kind$lzw-back.err" ||
            fail "read $kind$lzw: $(cat "$kind$lzw-back.err")"
        pictures same "$kind.png" "$kind$lzw-back.png" "$mode" || fail "read $kind$lzw: pixels"
        [ -s "$kind$lzw-back.err" ] && fail "read $kind$lzw: said $(cat "$kind$lzw-back.err")"
    done
done <<'KINDS'
bilevel 1
grey L
grey2 L
grey4 L
palette P
palette16 P
rgb RGB
KINDS

# TIFF files from elsewhere: libtiff's samples and copies of them, and Pillow's own files. The
# PNG shows what Pillow decodes and is of the kind the bitmap is (1-bit grey for black and
# white, grey for a grey ramp, a palette for other colour tables, RGB); the BMP of the same
# read holds the same colours.
samples=$(realpath "${TB_TESTDATA_DIR:?}")
mkdir -p others
cp "$samples/minisblack-1c-8b.tiff" "$samples/miniswhite-1c-1b.tiff" "$samples/palette-1c-1b.tiff" \
    "$samples/palette-1c-4b.tiff" "$samples/palette-1c-8b.tiff" "$samples/rgb-3c-8b.tiff" others/
tiffcp -c packbits "$samples/miniswhite-1c-1b.tiff" others/miniswhite-packbits.tiff
tiffcp -c none -B "$samples/minisblack-1c-8b.tiff" others/minisblack-be.tiff
tiffcp -c none -r 3 "$samples/rgb-3c-8b.tiff" others/rgb-strips.tiff
pictures tiffs others
while read -r name mode; do
    in=others/$name
    "$tool" read "$in" "$in.png" 2>"$in.err" || fail "read $name: $(cat "$in.err")"
    "$tool" read "$in" "$in.bmp" 2>>"$in.err" || fail "read $name to BMP: $(cat "$in.err")"
    pictures shows "$in" "$in.png" "$mode" || fail "read $name: PNG colours"
    pictures shows "$in.bmp" "$in.png" "$mode" || fail "read $name: BMP and PNG differ"
done <<'OTHERS'
minisblack-1c-8b.tiff L
minisblack-be.tiff L
miniswhite-1c-1b.tiff 1
miniswhite-packbits.tiff 1
palette-1c-1b.tiff 1
palette-1c-4b.tiff P
palette-1c-8b.tiff P
rgb-3c-8b.tiff RGB
rgb-strips.tiff RGB
pil-1-raw.tif 1
pil-1-packbits.tif 1
pil-L-raw.tif L
pil-L-packbits.tif L
pil-P-raw.tif P
pil-P-packbits.tif P
pil-RGB-raw.tif RGB
OTHERS

# --quiet keeps the note to itself.
"$tool" write grey2.png quiet.tif --quiet 2>quiet.err || fail "quiet write"
[ -s quiet.err ] && fail "--quiet still printed: $(cat quiet.err)"

# What the filter cannot take: one line naming the file and why, exit 1, no output, and an
# existing output left alone.
printf 'PNG? no' >notpng.png
pictures make grey truncated.png 64 64 1
head -c 300 truncated.png >truncated.tmp && mv truncated.tmp truncated.png
while read -r kind why; do
    [ -e "$kind.png" ] || pictures make "$kind" "$kind.png" 64 64 3
    printf 'old' >"$kind.tif"
    set +e
    "$tool" write "$kind.png" "$kind.tif" 2>"$kind.err"
    status=$?
    set -e
    [ "$status" -eq 1 ] || fail "$kind: exit status $status"
    [ "$(wc -l <"$kind.err")" -eq 1 ] || fail "$kind: not one line: $(cat "$kind.err")"
    grep -q "^tiffbridge write: $kind.png: .*$why" "$kind.err" ||
        fail "$kind: message '$(cat "$kind.err")' lacks '$why'"
    [ "$(cat "$kind.tif")" = old ] || fail "$kind: the old output was touched"
done <<'REFUSED'
rgba has transparent pixels; give --background COLOR
greyalpha has transparent pixels; give --background COLOR
palettetrns has transparent pixels; give --background COLOR
greytrns has transparent pixels; give --background COLOR
notpng not a readable PNG file
truncated not a readable PNG file
REFUSED

# 16-bit samples reduced to 8 bits (as Pillow reduces them), with a note; opaque alpha and
# tRNS that no pixel uses dropped without a word; transparency on a background colour, as
# Pillow composites it. kind|what the write says|the TIFF's Pillow mode|background
"$py" - <<'PY'
import struct, zlib
from PIL import Image
w, h = 40, 20
rgb = Image.new("RGB", (w, h))
rgb.putdata([((x * 9) % 256, (y * 13) % 256, (x * y) % 256) for y in range(h) for x in range(w)])
rgba = rgb.copy()
rgba.putalpha(255)
rgba.save("opaque.png")
rgba.putalpha(Image.linear_gradient("L").resize((w, h)))
rgba.save("soft.png")
grey = rgb.convert("L")
grey.convert("I").point(lambda v: v * 257).save("grey16.png")  # Pillow writes I as 16 bits
la = grey.convert("LA")
la.putalpha(Image.linear_gradient("L").resize((w, h)))
la.save("softgrey.png")
pal = rgb.quantize(colors=8)
pal.save("paltrns.png", transparency=2)
# The expected pictures, composited by Pillow on 10,200,30 (and on grey 77 for grey).
def on(im, colour):
    base = Image.new("RGBA", im.size, colour + (255,))
    return Image.alpha_composite(base, im.convert("RGBA")).convert("RGB")
on(Image.open("soft.png"), (10, 200, 30)).save("soft.want.png")
on(Image.open("softgrey.png"), (77, 77, 77)).save("softgrey.want.png")
on(Image.open("paltrns.png"), (10, 200, 30)).save("paltrns.want.png")
Image.open("opaque.png").convert("RGB").save("opaque.want.png")
Image.open("grey16.png").point(lambda v: v / 257).convert("L").save("grey16.want.png")
PY
while IFS='|' read -r kind said mode background; do
    args=()
    [ -n "$background" ] && args=(--background "$background")
    "$tool" write "$kind.png" "$kind.tif" "${args[@]}" 2>"$kind.err" || { fail "$kind: $(cat "$kind.err")"; continue; }
    [ "$(cat "$kind.err")" = "$said" ] || fail "$kind: said '$(cat "$kind.err")', not '$said'"
    "$py" -c '
import sys
from PIL import Image
a, b = Image.open(sys.argv[1]), Image.open(sys.argv[2])
if b.mode != sys.argv[3]:
    sys.exit("mode %s" % b.mode)
pa, pb = a.convert("RGB").getdata(), b.convert("RGB").getdata()
worst = max(abs(x - y) for p, q in zip(pa, pb) for x, y in zip(p, q))
if a.size != b.size or worst > 1:  # compositing may round the other way
    sys.exit("pixels differ by up to %d" % worst)
' "$kind.want.png" "$kind.tif" "$mode" || fail "$kind: pixels"
done <<'CONVERTED'
grey16|tiffbridge write: grey16.png: 16-bit samples reduced to 8 bits|L|
opaque||RGB|
soft|tiffbridge write: soft.png: transparent pixels placed on the background colour|RGB|10,200,30
softgrey|tiffbridge write: softgrey.png: transparent pixels placed on the background colour|L|#4d4d4d
paltrns|tiffbridge write: paltrns.png: transparent pixels placed on the background colour|P|10,200,30
CONVERTED
for kind in soft softgrey paltrns; do
    status=0
    "$tool" write "$kind.png" "$kind-no.tif" 2>"$kind.err" || status=$?
    [ "$status" -eq 1 ] && grep -q -- 'give --background COLOR' "$kind.err" || fail "$kind without a background: $status $(cat "$kind.err")"
done
status=0
"$tool" write soft.png x.tif --background mauve 2>bg.err || status=$?
[ "$status" -eq 2 ] || fail "--background mauve: exit status $status"

finish png
