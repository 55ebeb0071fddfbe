#!/usr/bin/env bash
# `tiffbridge write --g4 | --packbits | --deflate [--level N]`: each compression's file decodes
# in Pillow and in libtiff (tiffcp) to the input's pixels and carries its Compression tag; a
# pairing the filter does not write is refused in words with exit 1, leaving an existing
# output as it was; --lzw on a 1-bit picture says it was written uncompressed; contradictory
# options are usage errors.
# $1: the tiffbridge binary, $2: a scratch folder.
set -euo pipefail
source "$(dirname "$0")/common.bash"
compression() { tiffdump "$1" | sed -n 's/^Compression (259) SHORT (3) 1<\([0-9]*\)>$/\1/p'; }

pictures make bilevel bilevel.png 203 61 3
pictures make grey grey.png 301 47 3
pictures make palette palette.png 133 41 3
pictures make rgb rgb.png 257 53 3

# picture, options, the mode Pillow must find, the Compression value written.
while read -r kind options mode value; do
    options=${options//,/ }
    out=$kind-${options// /}.tif
    status=0
    # shellcheck disable=SC2086
    "$tool" write "$kind.png" "$out" $options 2>"$out.err" || status=$?
    if [ "$status" -ne 0 ]; then
        fail "$kind $options: exit status $status: $(cat "$out.err")"
        continue
    fi
    [ -s "$out.err" ] && fail "$kind $options: said $(cat "$out.err")"
    [ "$(compression "$out")" = "$value" ] || fail "$kind $options: Compression not $value"
    pictures same "$kind.png" "$out" "$mode" || fail "$kind $options: Pillow's pixels"
    tiffcp -c none "$out" "$out.copy.tif" 2>"$out.tiffcp" && ! grep -qv Warning "$out.tiffcp" ||
        fail "$kind $options: tiffcp: $(cat "$out.tiffcp")"
    pictures same "$kind.png" "$out.copy.tif" "$mode" || fail "$kind $options: libtiff's copy"
done <<'CASES'
bilevel --g4 1 4
bilevel --packbits 1 32773
grey --packbits L 32773
palette --packbits P 32773
rgb --packbits RGB 32773
grey --deflate L 8
palette --deflate P 8
rgb --deflate RGB 8
rgb --deflate,--level,1 RGB 8
rgb --level=12,--deflate RGB 8
CASES
# The level reaches the encoder: the fastest and the smallest make different files.
cmp -s rgb---deflate--level1.tif rgb---level=12--deflate.tif &&
    fail "--level 1 and --level 12 wrote the same bytes"

# Pairings the filter does not write: exit 1, the reason in words, the old output untouched.
while read -r kind option expected; do
    echo "old contents" >"refused-$kind.tif"
    status=0
    "$tool" write "$kind.png" "refused-$kind.tif" "$option" 2>refused.err || status=$?
    message=$(cat refused.err)
    [ "$status" -eq 1 ] || fail "$kind $option: exit status $status"
    case $message in
    "tiffbridge write: $kind.png: $expected"*"(-509)") ;;
    *) fail "$kind $option: said '$message'" ;;
    esac
    [ "$(cat "refused-$kind.tif")" = "old contents" ] || fail "$kind $option: output changed"
done <<'REFUSED'
grey --g4 Group 4 (--g4) compresses 1-bit pictures only and this picture is 8-bit
rgb --g4 Group 4 (--g4) compresses 1-bit pictures only and this picture is 24-bit
bilevel --deflate Deflate (--deflate) compresses 8- and 24-bit pictures only and this picture is 1-bit
REFUSED

# --lzw on a 1-bit picture: written uncompressed, and the user is told so.
"$tool" write bilevel.png bilevel-lzw.tif --lzw 2>lzw.err || fail "1-bit --lzw: exit status"
[ "$(compression bilevel-lzw.tif)" = 1 ] || fail "1-bit --lzw: not written uncompressed"
grep -q "^tiffbridge write: bilevel.png: .*1-bit picture was written uncompressed (--g4 or --packbits compress it)$" lzw.err ||
    fail "1-bit --lzw: said '$(cat lzw.err)'"
pictures same bilevel.png bilevel-lzw.tif 1 || fail "1-bit --lzw: pixels"
"$tool" write bilevel.png quiet-lzw.tif --lzw --quiet 2>quiet.err || fail "--quiet: exit status"
[ -s quiet.err ] && fail "--quiet --lzw: said $(cat quiet.err)"

# Usage errors: exit 2 and no output.
while read -r options expected; do
    status=0
    # shellcheck disable=SC2086
    "$tool" write rgb.png usage.tif ${options//,/ } 2>usage.err || status=$?
    [ "$status" -eq 2 ] || fail "$options: exit status $status"
    [ "$(cat usage.err)" = "tiffbridge write: $expected" ] || fail "$options: said '$(cat usage.err)'"
    [ -e usage.tif ] && fail "$options: wrote usage.tif"
done <<'USAGE'
--g4,--deflate one compression at a time: --lzw, --g4, --packbits or --deflate
--lzw,--packbits one compression at a time: --lzw, --g4, --packbits or --deflate
--packbits,--level,3 --level goes with --deflate
--deflate,--level,13 --level takes a Deflate level from 1 (fastest) to 12 (smallest)
--deflate,--level,0 --level takes a Deflate level from 1 (fastest) to 12 (smallest)
--deflate,--level=x --level takes a Deflate level from 1 (fastest) to 12 (smallest)
--g4=1 --g4 takes no value
USAGE
# --version says what the filter writes, and leaves nothing in the temporary folder: Deflate
# listed exactly when `write --deflate` succeeds, else refused as a build without libdeflate.
mkdir tmp
TMPDIR=$PWD/tmp "$tool" --version >version.out || fail "--version: exit status"
[ -z "$(ls -A tmp)" ] || fail "--version left $(ls -A tmp)"
grep -q "^writes: uncompressed, PackBits, LZW (8 and 24 bits), CCITT T.6 (1 bit)" version.out ||
    fail "--version: $(cat version.out)"
status=0
"$tool" write grey.png deflate-again.tif --deflate 2>deflate.err || status=$?
if grep -q "Deflate (8 and 24 bits)$" version.out; then
    [ "$status" -eq 0 ] || fail "--version lists Deflate, write --deflate: $(cat deflate.err)"
else
    grep -q "built without libdeflate" deflate.err || fail "no Deflate: $(cat deflate.err)"
fi
finish compression
