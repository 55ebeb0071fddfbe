#!/usr/bin/env bash
# A read to a large BMP file (a bitmap of 64 MB or more) fills the output file itself, mapped:
# the file is the one Pillow decodes to the pixels of the same read saved as PNG, at every
# depth, with a colour table shorter than its depth indexes, for an area of a canvas, and the
# same through standard output; a signal during the read, a read that fails partway, a full
# file system and a file size limit each leave the old output as it was, no temporary file,
# and end by the signal or with the system's reason (never by a fault on the mapping).
# $1: the tiffbridge binary, $2: a scratch folder.
set -euo pipefail
source "$(dirname "$0")/common.bash"
on_terminal() {
    status=0
    "$py" "$here/on_terminal.py" "$@" || status=$?
}
leftovers() { find "$@" "$TMPDIR" -name '*.partial' 2>/dev/null; }
export TMPDIR=$PWD/tmp
mkdir -p "$TMPDIR"

# --- The file is a BMP file of the read's pixels. --------------------------------------------
# kind|width|height|read options
while IFS='|' read -r kind w h options; do
    what="$kind $w x $h $options"
    if [ "$kind" = palette4 ]; then
        # Sixteen colours in 4-bit samples: the read's table is shorter than the depth indexes.
        convert -size "${w}x$h" gradient:red-blue -colors 16 -type Palette -depth 4 \
            -compress none "$kind.tif"
    else
        pictures make "$kind" "$kind.png" "$w" "$h" 3
        "$tool" write "$kind.png" "$kind.tif" --quiet
    fi
    # shellcheck disable=SC2086
    "$tool" read "$kind.tif" "$kind.bmp" $options --quiet || fail "$what: read to BMP"
    # shellcheck disable=SC2086
    "$tool" read "$kind.tif" "$kind-out.png" $options --quiet || fail "$what: read to PNG"
    # shellcheck disable=SC2086
    "$tool" read "$kind.tif" - --format bmp $options --quiet >"$kind-stdout.bmp" ||
        fail "$what: read to standard output"
    cmp -s "$kind.bmp" "$kind-stdout.bmp" || fail "$what: standard output differs from the file"
    "$py" - "$kind.bmp" "$kind-out.png" <<'PY' || fail "$what: the BMP file is not the read's picture"
import struct, sys
from PIL import Image
Image.MAX_IMAGE_PIXELS = None
bmp, png = sys.argv[1:]
data = open(bmp, "rb").read()
size, off = struct.unpack_from("<I", data, 2)[0], struct.unpack_from("<I", data, 10)[0]
assert size == len(data), (size, len(data))
a, b = Image.open(bmp).convert("RGB"), Image.open(png).convert("RGB")
assert a.size == b.size, (a.size, b.size)
assert a.tobytes() == b.tobytes(), "pixels differ"
PY
done <<'KINDS'
grey|37|23|--canvas 8199,8200 --area 5,3,41,25
grey4|13|9|--canvas 8190,8200
palette4|29|17|--canvas 8201,8200 --area 8170,8180,8200,8199
palette|101|40|--canvas 8200,8200 --area 100,8000,200,8039
rgb|61|33|--canvas 4097,5500
rgb|40|20|--canvas 5003,4500 --area 7,5,60,40
KINDS

# --- Signals and failures leave nothing. ----------------------------------------------------
pictures bigbmp big.bmp 8192 8200
"$tool" write big.bmp big.tif --quiet
for sig in INT TERM HUP; do
    printf 'old' >OUT.bmp
    on_terminal sig.out --interrupt-at ' [1-9]% \[' --signal "$sig" -- "$tool" read big.tif OUT.bmp
    want=$((128 + $(kill -l "$sig")))
    [ "$status" -eq "$want" ] || fail "signal $sig in the read: exit status $status, not $want"
    [ "$(cat OUT.bmp)" = old ] || fail "signal $sig in the read: the old output changed"
    [ -z "$(leftovers .)" ] || fail "signal $sig in the read: left $(leftovers .)"
done

# A file cut in its strips: the read fails after placing some rows, and nothing is kept.
head -c 40000000 big.tif >cut.tif
printf 'old' >OUT.bmp
status=0
"$tool" read cut.tif OUT.bmp --quiet 2>cut.err || status=$?
[ "$status" -eq 1 ] || fail "cut file: exit status $status: $(cat cut.err)"
[ "$(cat OUT.bmp)" = old ] || fail "cut file: the old output changed"
[ -z "$(leftovers .)" ] || fail "cut file: left $(leftovers .)"

# The room for the file is taken before the read: a full file system or a file size limit is
# the system's reason, exit status 1, not SIGBUS on a page of the mapping.
limits="ulimit|File too large"
if mkdir -p fs && mount -t tmpfs -o size=4m tmpfs fs 2>/dev/null; then
    trap 'umount "$PWD/fs" 2>/dev/null || true' EXIT
    limits="tmpfs|No space left on device
$limits"
fi
mkdir -p fs
while IFS='|' read -r how reason; do
    printf 'old' >fs/out.bmp
    status=0
    if [ "$how" = tmpfs ]; then
        "$tool" read big.tif fs/out.bmp --quiet 2>full.err || status=$?
    else
        (ulimit -f 8000 && exec "$tool" read big.tif fs/out.bmp --quiet) 2>full.err || status=$?
    fi
    [ "$status" -eq 1 ] || fail "$how: exit status $status: $(cat full.err)"
    grep -q "fs/out.bmp: cannot be written: $reason" full.err ||
        fail "$how: '$(cat full.err)' lacks '$reason'"
    [ "$(cat fs/out.bmp)" = old ] || fail "$how: the old output changed"
    [ -z "$(leftovers fs)" ] || fail "$how: left $(leftovers fs)"
done <<<"$limits"
if mountpoint -q fs; then umount fs && trap - EXIT; fi

finish bmp_in_place
