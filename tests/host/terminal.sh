#!/usr/bin/env bash
# The host at a terminal (a pseudo-terminal): the progress bar while a file is written or read,
# none with --quiet or when standard error is a file; Ctrl-C typed mid-write or mid-read stops
# the filter cleanly, exit status 130 and no output file, also in the middle of a batch.
# $1: the tiffbridge binary, $2: a scratch folder.
set -euo pipefail
source "$(dirname "$0")/common.bash"
# on_terminal OUTPUT [--interrupt-at PATTERN] -- COMMAND...: exit status in $status.
on_terminal() {
    status=0
    "$py" "$here/on_terminal.py" "$@" || status=$?
}

# A 32 MB picture: enough strips for every percentage.
pictures bigbmp medium.bmp 4000 8000

# On a terminal: the bar, redrawn in place for each new percentage, then cleared.
on_terminal bar.out -- "$tool" write medium.bmp medium.tif
[ "$status" -eq 0 ] || fail "bar: exit status $status"
draws=$(grep -ao $'\r *[0-9]*% \[[# ]*\] medium.tif' bar.out | wc -l)
[ "$draws" -ge 50 ] || fail "bar: $draws bars drawn"
# Throttled: one drawing per percentage, not one per progress call.
[ "$draws" -le 101 ] || fail "bar: $draws bars drawn, more than one a percentage"
grep -aq $'\r  50% \[###############               \] medium.tif' bar.out || fail "bar: no 50% bar"
[ "$(tail -c 4 bar.out)" = $'\r\e[K' ] || fail "bar: not cleared at the end"
tiffinfo medium.tif >/dev/null 2>&1 || fail "bar: the TIFF is not readable"

# The same for a read.
on_terminal read.out -- "$tool" read medium.tif medium.png
[ "$status" -eq 0 ] || fail "read bar: exit status $status"
draws=$(grep -ao $'\r *[0-9]*% \[[# ]*\] medium.tif' read.out | wc -l)
[ "$draws" -ge 50 ] && [ "$draws" -le 101 ] || fail "read bar: $draws bars drawn"
[ "$(tail -c 4 read.out)" = $'\r\e[K' ] || fail "read bar: not cleared at the end"
"$tool" read medium.tif medium-quiet.png --quiet 2>read.err || fail "read --quiet"
cmp -s medium.png medium-quiet.png || fail "read: the bar changed the file"
[ -s read.err ] && fail "read, stderr a file, received: $(od -c read.err | head -3)"
on_terminal read-quiet.out -- "$tool" read medium.tif medium-quiet.bmp --quiet
[ -s read-quiet.out ] && fail "read --quiet showed: $(od -c read-quiet.out | head -3)"

# --quiet on a terminal, and a terminal whose standard error is a file: nothing on it.
on_terminal quiet.out -- "$tool" write medium.bmp quiet.tif --quiet
[ "$status" -eq 0 ] || fail "quiet: exit status $status"
[ -s quiet.out ] && fail "--quiet showed: $(od -c quiet.out | head -3)"
on_terminal file.out -- bash -c '"$0" write medium.bmp file.tif 2>file.err' "$tool"
[ "$status" -eq 0 ] || fail "stderr a file: exit status $status"
[ -s file.err ] && fail "stderr a file received: $(od -c file.err | head -3)"
[ -s file.out ] && fail "stderr a file: the terminal showed: $(od -c file.out | head -3)"
cmp -s medium.tif quiet.tif && cmp -s medium.tif file.tif || fail "the bar changed the file"

# Ctrl-C once the bar shows 1 to 9 percent of a 128 MB picture (most of it still to write):
# cancelled, exit 130, no file.
pictures bigbmp big.bmp 4000 32000
on_terminal cancel.out --interrupt-at ' [1-9]% \[' -- "$tool" write big.bmp big.tif
[ "$status" -eq 130 ] || fail "Ctrl-C: exit status $status"
[ -e big.tif ] && fail "Ctrl-C: big.tif left"
ls ./*.partial 2>/dev/null && fail "Ctrl-C: a partial file left"
grep -aq 'tiffbridge write: big.tif: cancelled' cancel.out || fail "Ctrl-C: no message"

# Ctrl-C early in the read of the same picture, as a BMP and as a PNG file: no file.
"$tool" write big.bmp whole.tif
for out in back.bmp back.png; do
    on_terminal "$out.out" --interrupt-at ' [1-9]% \[' -- "$tool" read whole.tif "$out"
    [ "$status" -eq 130 ] || fail "read Ctrl-C: exit status $status"
    ls back.* ./*.partial 2>/dev/null | grep -v '\.out$' && fail "read Ctrl-C: a file left"
    grep -aq 'tiffbridge read: whole.tif: cancelled' "$out.out" || fail "read Ctrl-C: no message"
done

# An existing output stays as it was when its read is stopped.
printf 'old' >kept.png
on_terminal kept.out --interrupt-at ' [1-9]% \[' -- "$tool" read whole.tif kept.png
[ "$status" -eq 130 ] || fail "read Ctrl-C over a file: exit status $status"
[ "$(cat kept.png)" = old ] || fail "read Ctrl-C over a file: the file changed"

# Ctrl-C in a batch once the first of four files is done: that file is complete, the one being
# written is removed, none is started after it, and the summary says so.
for n in 1 2 3 4; do ln -s big.bmp "part$n.bmp"; done
on_terminal batch.out --interrupt-at '1/4 files' -- \
    "$tool" write -j 1 part1.bmp part2.bmp part3.bmp part4.bmp --out-dir batch
[ "$status" -eq 130 ] || fail "batch Ctrl-C: exit status $status"
cmp -s batch/part1.tif whole.tif || fail "batch Ctrl-C: the finished file is not complete"
left=$(find batch -type f | wc -l)
[ "$left" -eq 1 ] || fail "batch Ctrl-C: $left files in the folder: $(ls batch)"
grep -aq '4 files: 1 done, 0 failed, 3 not converted (interrupted)' batch.out ||
    fail "batch Ctrl-C: summary: $(tr '\r' '\n' <batch.out | tail -2)"

# The same for a batch read, into PNG files.
for n in 1 2 3 4; do cp whole.tif "whole$n.tif"; done # each read opens its file for itself
on_terminal readbatch.out --interrupt-at '1/4 files' -- \
    "$tool" read -j 1 whole1.tif whole2.tif whole3.tif whole4.tif --out-dir readbatch --format bmp
[ "$status" -eq 130 ] || fail "read batch Ctrl-C: exit status $status"
"$tool" read whole.tif whole.bmp
cmp -s readbatch/whole1.bmp whole.bmp || fail "read batch Ctrl-C: the finished file"
left=$(find readbatch -type f | wc -l)
[ "$left" -eq 1 ] || fail "read batch Ctrl-C: $left files in the folder: $(ls readbatch)"
grep -aq '4 files: 1 done, 0 failed, 3 not converted (interrupted)' readbatch.out ||
    fail "read batch Ctrl-C: summary: $(tr '\r' '\n' <readbatch.out | tail -2)"

rm -rf big.bmp whole*.tif whole.bmp batch readbatch # 1 GB that no one needs to look at
finish terminal
