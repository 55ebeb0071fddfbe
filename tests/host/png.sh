#!/usr/bin/env bash
# PNG files through `tiffbridge write`: every kind the filter takes becomes a TIFF file that
# Pillow and libtiff decode to the PNG's pixels; 2- and 4-bit grey is scaled with a note;
# 16-bit samples and transparency are refused in one line with exit 1. PNG files out of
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

finish png
