#!/usr/bin/env bash
# Inputs that lie: small pictures that claim huge sizes, files that are not files, files that
# change while they are read, TIFF files whose size the filter cannot make a bitmap of. Each
# fails its own file with the real reason, never takes memory for what it merely claims, and
# never leaves a temporary file; a batch around it goes on and says what failed.
# $1: the tiffbridge binary, $2: a scratch folder.
set -euo pipefail
source "$(dirname "$0")/common.bash"
leftovers() { find . -name '*.partial' 2>/dev/null; }

# --- Pictures that claim more than they hold. ------------------------------------------------
"$py" - <<'PY'
import struct, zlib
def bmp(path, width, height, bits, compression, colours, pixels):
    off = 14 + 40 + 4 * len(colours)
    h = b"BM" + struct.pack("<IHHI", off + len(pixels), 0, 0, off)
    h += struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, compression, len(pixels),
                     2835, 2835, len(colours), 0)
    open(path, "wb").write(h + b"".join(struct.pack("<I", c) for c in colours) + pixels)
# 536870913 pixels of 8 bits: a row length that wraps to 8 bytes in 32 bits; 1.7 KB in all.
bmp("wide.bmp", 536870913, 1, 8, 0, [0, 0xFFFFFF], bytes(range(256)) * 6 + bytes(130))
# An RLE picture of 60000 x 20000 pixels in 70 bytes: end of line, end of picture.
bmp("tall.bmp", 60000, 20000, 8, 1, [0, 0xFFFFFF], bytes([4, 1, 0, 0, 0, 1]))
def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
# 67 bytes: a text chunk that claims 2,130,706,432 bytes.
png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 4, 4, 8, 0, 0, 0, 0)) +
       struct.pack(">I", 2130706432) + b"tEXt" + b"a" * 26)
assert len(png) == 67
open("chunk.png", "wb").write(png)
PY
[ "$(stat -c %s wide.bmp)" -lt 1800 ] || fail "wide.bmp is not a small file"
pictures make rgb ok.png 40 30 1
pictures make grey ok2.png 30 20 2
"$tool" write ok.png ok.tif
"$tool" write ok2.png ok2.tif

while IFS='|' read -r input want; do
    status=0
    "$tool" write "$input" out.tif 2>claim.err || status=$?
    [ "$status" -eq 1 ] || fail "$input: exit status $status"
    [ "$(cat claim.err)" = "tiffbridge write: $input: $want" ] || fail "$input: $(cat claim.err)"
    [ ! -e out.tif ] || fail "$input: wrote out.tif"
done <<'CLAIMS'
wide.bmp|rows longer than 65535 bytes
tall.bmp|too large for this host
chunk.png|not a readable PNG file: Read Error
CLAIMS

# In a batch on several threads, the lying files fail alone: the others are converted.
status=0
"$tool" write -j 4 ok.png wide.bmp chunk.png tall.bmp ok2.png --out-dir batch \
    >batch.out 2>batch.err || status=$?
[ "$status" -eq 1 ] || fail "batch: exit status $status"
grep -q '^5 files: 2 done, 3 failed' batch.out || fail "batch: $(cat batch.out)"
for f in wide.bmp chunk.png tall.bmp; do
    grep -q "^$f: " batch.err || fail "batch: no message for $f: $(cat batch.err)"
done
cmp -s batch/ok.tif ok.tif && cmp -s batch/ok2.tif ok2.tif || fail "batch: outputs differ"
[ -z "$(leftovers)" ] || fail "batch: left $(leftovers)"

# --- TIFF files the filter describes, but of which no bitmap can be made. --------------------
# The filter answers 0 for an ImageWidth or ImageLength of 0: the host says what the image is
# and claims no result code the filter never gave.
"$py" - <<'PY'
import struct
def tiff(path, width, height):
    entries = [(256, 4, 1, width), (257, 4, 1, height), (258, 3, 1, 8), (259, 3, 1, 1),
               (262, 3, 1, 1), (273, 4, 1, 8), (277, 3, 1, 1), (278, 4, 1, 4), (279, 4, 1, 16)]
    ifd = struct.pack("<H", len(entries)) + b"".join(
        struct.pack("<HHI", t, ty, c) + (struct.pack("<HH", v, 0) if ty == 3 else struct.pack("<I", v))
        for t, ty, c, v in entries) + struct.pack("<I", 0)
    open(path, "wb").write(b"II*\0" + struct.pack("<I", 24) + bytes(range(16)) + ifd)
tiff("w0.tif", 0, 4)
tiff("h0.tif", 4, 0)
PY
while IFS='|' read -r input size; do
    want="an image of $size pixels: no bitmap can be made of it"
    status=0
    out=$("$tool" info "$input") || status=$?
    [ "$status" -eq 1 ] && [ "$out" = "$input: $want" ] || fail "info $input: $status $out"
    status=0
    out=$("$tool" info --json "$input") || status=$?
    [ "$status" -eq 1 ] && [[ $out == '{"result": 0, '*'"whole": false, "why": "'"$want"'", "pages": 1, '* ]] ||
        fail "info --json $input: $status $out"
    status=0
    "$tool" read "$input" out.bmp 2>descr.err || status=$?
    [ "$status" -eq 1 ] && [ "$(cat descr.err)" = "tiffbridge read: $input: $want" ] ||
        fail "read $input: $status $(cat descr.err)"
done <<'NOPIXELS'
w0.tif|0 by 4
h0.tif|4 by 0
NOPIXELS

# --- Inputs that are no files: refused at once, never waited on. ---------------------------
mkfifo fifo.tif fifo.png
while IFS='|' read -r args want; do
    status=0
    # shellcheck disable=SC2086
    timeout 20 "$tool" $args >nofile.out 2>nofile.err || status=$?
    [ "$status" -ne 124 ] || { fail "$args: waited on its input"; continue; }
    [ "$status" -eq 1 ] || fail "$args: exit status $status"
    [ "$(cat nofile.out nofile.err)" = "$want" ] || fail "$args: $(cat nofile.out nofile.err)"
done <<'NOFILES'
info fifo.tif|fifo.tif: is a FIFO, not a file (name a file, or - for standard input)
write fifo.png out.tif|tiffbridge write: fifo.png: is a FIFO, not a file (name a file, or - for standard input)
write fifo.tif out.tif|tiffbridge write: fifo.tif: is a FIFO, not a file (name a file, or - for standard input)
read fifo.tif out.bmp|tiffbridge read: fifo.tif: is a FIFO, not a file (name a file, or - for standard input)
write /dev/zero out.tif|tiffbridge write: /dev/zero: is a device, not a file (name a file, or - for standard input)
info /dev/zero|/dev/zero: is a device, not a file (name a file, or - for standard input)
NOFILES
status=0
timeout 20 "$tool" info --json fifo.tif >nofile.out || status=$?
[ "$status" -eq 1 ] && grep -q '^{"result": null, .*"why": "is a FIFO, not a file' nofile.out ||
    fail "info --json of a FIFO: $status $(cat nofile.out)"
[ ! -e out.tif ] && [ ! -e out.bmp ] || fail "an input that is no file gave an output"
[ -z "$(leftovers)" ] || fail "inputs that are no files: left $(leftovers)"

# --- Inputs replaced while they are read. ----------------------------------------------------
# Two pictures of other sizes and kinds take turns under one name as fast as the system
# allows, by rename (the name moved to the other file) and by rewriting in place (the same
# file written over). Each read gives one of the two pictures whole, or fails with "changed
# while being read": never the one's pixels in the other's size, never a mix.
pictures make rgb a.png 900 700 3
pictures make grey b.png 640 30 4
"$tool" write a.png a.tif
"$tool" write b.png b.tif
"$tool" read a.tif a.bmp
"$tool" read b.tif b.bmp
for how in rename in-place; do
    cp a.tif cur.tif
    cp a.png cur.png
    "$py" - "$how" <<'PY' &
import os, sys
how = sys.argv[1]
kinds = {e: [open(p + "." + e, "rb").read() for p in "ab"] for e in ("tif", "png")}
turn = 0
while True:
    turn ^= 1
    for e, pair in kinds.items():
        if how == "rename":
            with open("next." + e, "wb") as f:
                f.write(pair[turn])
            os.replace("next." + e, "cur." + e)
        else:
            with open("cur." + e, "r+b") as f:
                f.truncate(0)
                f.write(pair[turn])
PY
    swapper=$!
    whole=0
    for round in $(seq 1 30); do
        status=0
        "$tool" read cur.tif got.bmp --quiet 2>race.err || status=$?
        if [ "$status" -eq 0 ]; then
            cmp -s got.bmp a.bmp || cmp -s got.bmp b.bmp ||
                fail "$how, read round $round: exit 0 with neither picture"
            whole=$((whole + 1))
        elif grep -qx 'tiffbridge read: cur.tif: changed while being read' race.err; then
            [ $how = in-place ] || fail "rename, read round $round: $(cat race.err)"
        elif [ $how = rename ] || ! grep -q 'cur.tif: .*(-5[0-9][0-9])$' race.err; then
            fail "$how, read round $round: $status $(cat race.err)"
        fi
        status=0
        "$tool" write cur.png got.tif --quiet 2>race.err || status=$?
        if [ "$status" -eq 0 ]; then
            cmp -s got.tif a.tif || cmp -s got.tif b.tif ||
                fail "$how, write round $round: exit 0 with neither picture"
        elif [ $how = rename ] ||
            ! grep -qE '^tiffbridge write: cur.png: (changed while being read|not a readable PNG)' \
                race.err; then
            fail "$how, write round $round: $status $(cat race.err)"
        fi
        line=$("$tool" info cur.tif 2>&1) || true
        case $line in
        "cur.tif: width 900, height 700, depth 24" | "cur.tif: width 640, height 30, depth 8") ;;
        "cur.tif: changed while being read") [ $how = in-place ] || fail "rename, info: $line" ;;
        cur.tif:*\(-5[0-9][0-9]\)) [ $how = in-place ] || fail "rename, info: $line" ;;
        # Caught between the truncation and the write: the filter's probe took the file and its
        # description says what stops the read of what it found.
        "cur.tif: "*" image, "*": "*) [ $how = in-place ] || fail "rename, info: $line" ;;
        *) fail "$how, info round $round: $line" ;;
        esac
    done
    kill "$swapper"
    wait "$swapper" 2>/dev/null || true
    # A file renamed over the input never reaches a read: each one is whole.
    [ $how = in-place ] || [ "$whole" -eq 30 ] || fail "$how: $whole of 30 reads whole"
done
[ -z "$(leftovers)" ] || fail "replaced inputs: left $(leftovers)"

# A large BMP cut short and restored in place again and again while a batch loads it: that one
# file fails (or is whole), the batch goes on, converts the others and prints its summary.
pictures bigbmp big.bmp 3000 3000
"$tool" write big.bmp big.tif
cp big.bmp victim.bmp
"$py" - <<'PY' &
import os, time
whole = open("big.bmp", "rb").read()
while True:
    with open("victim.bmp", "r+b") as f:
        f.truncate(len(whole) // 3)
        time.sleep(0.01)
        f.seek(0)
        f.write(whole)
    time.sleep(0.01)
PY
cutter=$!
for round in $(seq 1 6); do
    status=0
    "$tool" write -j 3 big.bmp victim.bmp ok.png --out-dir cut --quiet >cut.out 2>cut.err ||
        status=$?
    [ "$status" -le 1 ] || fail "cut, round $round: exit status $status"
    grep -q '^3 files: ' cut.out || fail "cut, round $round: no summary: $(cat cut.out)"
    cmp -s cut/big.tif big.tif && cmp -s cut/ok.tif ok.tif ||
        fail "cut, round $round: the other files differ"
    if [ "$status" -eq 0 ]; then
        cmp -s cut/victim.tif big.tif || fail "cut, round $round: exit 0 with another picture"
    else
        grep -qE '^victim.bmp: (changed while being read|truncated pixel rows)$' cut.err ||
            fail "cut, round $round: $(cat cut.err)"
    fi
    rm -rf cut
done
kill "$cutter"
wait "$cutter" 2>/dev/null || true
[ -z "$(leftovers)" ] || fail "cut inputs: left $(leftovers)"

finish hostile
