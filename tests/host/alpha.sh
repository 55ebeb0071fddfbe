#!/usr/bin/env bash
# `tiffbridge read --background COLOR`: RGBA and grey-with-alpha TIFF files (Pillow's, with
# every level of alpha) are composited over the colour (white by default; grey over the
# colour's red level) as Pillow's own arithmetic says, within one level of rounding, also on
# every thread of a batch; the note names the colour.
# $1: the tiffbridge binary, $2: a scratch folder.
set -euo pipefail
source "$(dirname "$0")/common.bash"

cat >alpha.py <<'PY'
import sys
from PIL import Image

def make(path, mode):
    w, h = 64, 8
    im = Image.new(mode, (w, h))
    # Every alpha level 0..255 appears once, under changing colours.
    if mode == "RGBA":
        im.putdata([((x * 4) % 256, (y * 31) % 256, (x * y) % 256, y * 32 + x // 2)
                    for y in range(h) for x in range(w)])
    else:
        im.putdata([((x * 4 + y) % 256, y * 32 + x // 2) for y in range(h) for x in range(w)])
    im.save(path)

def check(tif, out, background):
    bg = [int(v) for v in background.split(",")]
    src = Image.open(tif)
    got = Image.open(out)
    grey = src.mode == "LA"
    if got.mode != ("L" if grey else "RGB"):
        sys.exit("%s is %s" % (out, got.mode))
    for (i, (s, g)) in enumerate(zip(src.getdata(), got.getdata())):
        colour, a = (s[:1], s[1]) if grey else (s[:3], s[3])
        under = bg[:1] if grey else bg
        want = [(c * a + u * (255 - a)) / 255 for c, u in zip(colour, under)]
        have = [g] if grey else list(g)
        if any(abs(w - v) > 1 for w, v in zip(want, have)):
            sys.exit("%s pixel %d: %s, not about %s" % (out, i, have, want))

if sys.argv[1] == "make":
    make(sys.argv[2], sys.argv[3])
else:
    check(sys.argv[2], sys.argv[3], sys.argv[4])
PY
alpha() { "$py" alpha.py "$@"; }
alpha make rgba.tif RGBA
alpha make la.tif LA

# input, --background as given (- for none), the colour as R,G,B, the output.
while read -r in given colour out; do
    args=()
    [ "$given" = - ] || args=(--background "$given")
    "$tool" read "$in" "$out" "${args[@]}" 2>"$out.err" || fail "$in $given: $(cat "$out.err")"
    alpha check "$in" "$out" "$colour" || fail "$in $given: pixels"
    if [ "$given" = - ]; then
        note="the alpha channel was composited over white (--background names another colour)"
    else
        note="the alpha channel was composited over $colour"
    fi
    [ "$(cat "$out.err")" = "tiffbridge read: $in: $note" ] || fail "$in $given: said $(cat "$out.err")"
done <<'CASES'
rgba.tif - 255,255,255 rgba-white.png
rgba.tif black 0,0,0 rgba-black.bmp
rgba.tif #1080f0 16,128,240 rgba-hex.png
la.tif - 255,255,255 la-white.png
la.tif 100,50,20 100,50,20 la-100.png
CASES
"$tool" read rgba.tif quiet.png --background red --quiet 2>quiet.err || fail "--quiet: exit status"
[ -s quiet.err ] && fail "--quiet: said $(cat quiet.err)"

# Each thread of a batch composites over the colour asked for.
mkdir in
for i in 1 2 3 4; do cp rgba.tif "in/p$i.tif"; done
"$tool" read -j 4 in/*.tif --out-dir out --format png --background 0,200,0 --quiet ||
    fail "batch: exit status"
for i in 1 2 3 4; do
    alpha check rgba.tif "out/p$i.png" 0,200,0 || fail "batch p$i: pixels"
done

status=0
"$tool" read rgba.tif bad.png --background nocolour 2>bad.err || status=$?
[ "$status" -eq 2 ] || fail "a bad colour: exit status $status"
finish alpha
