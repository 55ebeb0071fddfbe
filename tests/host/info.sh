#!/usr/bin/env bash
# `tiffbridge info`: sizes and depths of readable files (checked against libtiff's tiffinfo),
# the meaning and code of refusals, missing files, several files at once, --json output, and
# the exit statuses 0, 1 and 2.
# $1: the tiffbridge binary, $2: a scratch folder.
set -uo pipefail
tool=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=$2
rm -rf "$work"
mkdir -p "$work"
cd "$work"
# Our own copy of the samples: the filter opens files exclusively and tests run in parallel.
cp -r "${TB_TESTDATA_DIR:?}" sample-copy
data=$PWD/sample-copy
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# run EXPECTED_STATUS ARGS...: runs the tool, leaves its output in $out.
run() {
    local want=$1
    shift
    out=$("$tool" "$@" 2>err.txt)
    local status=$?
    [ "$status" -eq "$want" ] || fail "tiffbridge $* exited $status, not $want ($(cat err.txt))"
}

# Readable files: the line names the size libtiff reads and the bitmap depth.
for recipe in palette-1c-4b.tiff:8 palette-1c-8b.tiff:8 miniswhite-1c-1b.tiff:1 \
    rgb-3c-8b.tiff:24 quad-lzw-compat.tiff:24 testfax4.tiff:1 lzw-single-strip.tiff:1 \
    32bpp-None-jpeg.tiff:24 rgb-3c-16b.tiff:24 32bpp-None.tiff:24 \
    deflate-last-strip-extra-data.tiff:8 testfax3_bug54_1dnoEOL.tif:1; do
    file=${recipe%%:*}
    depth=${recipe##*:}
    read -r w h < <(tiffinfo "$data/$file" 2>/dev/null |
        sed -n 's/.*Image Width: \([0-9]*\) Image Length: \([0-9]*\).*/\1 \2/p' | head -1)
    run 0 info "$data/$file"
    [ "$out" = "$data/$file: width $w, height $h, depth $depth" ] || fail "$file: '$out'"
    run 0 info "$data/$file" --json
    [[ $out == "{\"result\": 0, \"width\": $w, \"height\": $h, \"depth\": $depth, \"whole\": true, \"pages\": 1, "* ]] ||
        fail "$file --json: '$out'"
    # The filter's description of the samples, resolution and orientation is tiffinfo's.
    tiffinfo "$data/$file" >tiffinfo.txt 2>/dev/null
    python3 -c '
import json, re, sys
o = json.loads(sys.argv[1])
t = open("tiffinfo.txt").read().split("=== TIFF directory 1")[0]
def field(name, default=None):
    m = re.search(r"^  " + re.escape(name) + r": (.*)$", t, re.M)
    return m.group(1) if m else default
assert o["bits"] == int(field("Bits/Sample", "1")), (o, field("Bits/Sample"))
assert o["samples"] == int(field("Samples/Pixel", "1")), o
assert o["layout"] == ("tiles" if field("Tile Width") else "strips"), o
planar = field("Planar Configuration", "single image plane")
assert o["planes"] == (o["samples"] if planar == "separate image planes" else 1), o
res = field("Resolution")
if res is None:
    assert o["resolution"] is None, o
else:
    x, y = [float(v.rstrip(",")) for v in res.split()[:2]]
    unit = "centimetre" if "pixels/cm" in res else "inch" if "pixels/inch" in res else "none"
    assert abs(o["resolution"][0] - x) < 0.01 and abs(o["resolution"][1] - y) < 0.01, (o, res)
    assert o["resolution"][2] == unit, (o, res)
orientation = field("Orientation")
names = ["row 0 top, col 0 lhs", "row 0 top, col 0 rhs", "row 0 bottom, col 0 rhs",
         "row 0 bottom, col 0 lhs", "row 0 lhs, col 0 top", "row 0 rhs, col 0 top",
         "row 0 rhs, col 0 bottom", "row 0 lhs, col 0 bottom"]
assert o["orientation"] == (names.index(orientation) + 1 if orientation else None), (o, orientation)
assert o["what"] and o["kind"] in ("bilevel", "grey", "palette", "rgb", "cmyk", "ycbcr"), o
' "$out" || fail "$file --json against tiffinfo: '$out'"
done

# Refused files: one line with what the file is, as its header and first directory show, and
# the code; JSON keeps the filter's fields and adds the same words.
for recipe in "ojpeg_chewey_subsamp21_multi_strip.tiff:-572:a YCbCr image, 8-bit samples, 3 a pixel, old-style JPEG compression: old-style JPEG compression is not read by this filter" \
    "test_float64_predictor2_le_lzw.tif:-576:a greyscale image, 64-bit floating-point samples, LZW compression, predictor 2: 64-bit samples are not read (1 to 16, 24 and 32 bits are)"; do
    IFS=: read -r file code meaning <<<"$recipe"
    run 1 info "$data/$file"
    [ "$out" = "$data/$file: $meaning ($code)" ] || fail "$file: '$out'"
    run 1 info --json "$data/$file"
    python3 -c '
import json, sys
o = json.loads(sys.argv[1])
assert list(o)[:4] == ["result", "width", "height", "depth"], o
assert o["result"] == int(sys.argv[2]), o
assert o["width"] > 0 and o["height"] > 0 and o["depth"] in (1, 8, 24), o
assert o["whole"] is False and o["why"] == sys.argv[3] + " (" + sys.argv[2] + ")", o
' "$out" "$code" "$meaning" || fail "$file --json: '$out'"
done

# A missing file and a file that is not TIFF.
run 1 info missing.tif
[ "$out" = "missing.tif: cannot be opened: No such file or directory (-504)" ] || fail "missing: '$out'"
run 1 info missing.tif --json
[ "$out" = '{"result": -504, "width": 0, "height": 0, "depth": 0, "whole": false, "why": "cannot be opened: No such file or directory (-504)", "pages": 0}' ] ||
    fail "missing --json: '$out'"
printf 'BM not a tiff file at all' >notiff.tif
run 1 info notiff.tif --json
[ "$out" = '{"result": -576, "width": 0, "height": 0, "depth": 0, "whole": false, "why": "a BMP file, not a TIFF file (-576)", "pages": 0, "what": "a BMP file"}' ] ||
    fail "not tiff: '$out'"

# Several files: one line each, in order; the status is 1 when any of them fails.
run 0 info "$data/palette-1c-8b.tiff" "$data/rgb-3c-8b.tiff"
[ "$(printf '%s\n' "$out" | wc -l)" -eq 2 ] || fail "two good files: '$out'"
run 1 info --json "$data/rgb-3c-8b.tiff" missing.tif "$data/miniswhite-1c-1b.tiff"
python3 -c '
import json, sys
lines = sys.argv[1].split("\n")
assert len(lines) == 3, lines
objs = [json.loads(l) for l in lines]
assert [o["result"] for o in objs] == [0, -504, 0], objs
assert [o["depth"] for o in objs] == [24, 0, 1], objs
' "$out" || fail "three files --json: '$out'"

# Usage errors.
run 2 info
run 2 info --bogus "$data/rgb-3c-8b.tiff"
[ -z "$out" ] || fail "a usage error printed to stdout: '$out'"

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)" >&2
    exit 1
fi
echo "info: all checks passed"
