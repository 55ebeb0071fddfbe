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

finish hostile
