#!/usr/bin/env bash
# PNG files through `tiffbridge write`: every kind the filter takes becomes a TIFF file that
# Pillow and libtiff decode to the PNG's pixels; 2- and 4-bit grey is scaled with a note;
# 16-bit samples and transparency are refused in one line with exit 1.
# $1: the tiffbridge binary, $2: a scratch folder.
set -euo pipefail
tool=$(realpath "$1")
work=$2
here=$(cd "$(dirname "$0")" && pwd)
py=/usr/bin/python3 # Debian's, with Pillow
rm -rf "$work"
mkdir -p "$work"
cd "$work"
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
pictures() { "$py" "$here/pictures.py" "$@"; }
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

# --quiet keeps the note to itself.
"$tool" write grey2.png quiet.tif --quiet 2>quiet.err || fail "quiet write"
[ -s quiet.err ] && fail "--quiet still printed: $(cat quiet.err)"

# What the filter cannot take: one line naming the file and why, exit 1, no output, and an
# existing output left alone.
printf 'PNG? no' >notpng.png
pictures make grey truncated.png 64 64 1
head -c 300 truncated.png >truncated.tmp && mv truncated.tmp truncated.png
while read -r kind why; do
    [ -e "$kind.png" ] || pictures make "$kind" "$kind.png" 20 10 3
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
grey16 16-bit PNG samples are not supported
rgba transparency
greyalpha transparency
palettetrns transparency
greytrns transparency
notpng not a readable PNG file
truncated not a readable PNG file
REFUSED

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)" >&2
    exit 1
fi
echo "png: all checks passed"
