#!/usr/bin/env bash
# The host at a terminal (a pseudo-terminal): the progress bar while a file is written, none
# with --quiet or when standard error is a file; Ctrl-C typed mid-write stops the filter
# cleanly, exit status 130 and no output file, also in the middle of a batch.
# $1: the tiffbridge binary, $2: a scratch folder.
set -euo pipefail
tool=$(realpath "$1")
work=$2
here=$(cd "$(dirname "$0")" && pwd)
py=/usr/bin/python3
rm -rf "$work"
mkdir -p "$work"
cd "$work"
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
pictures() { "$py" "$here/pictures.py" "$@"; }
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

# Ctrl-C in a batch once the first of four files is done: that file is complete, the one being
# written is removed, none is started after it, and the summary says so.
for n in 1 2 3 4; do ln -s big.bmp "part$n.bmp"; done
on_terminal batch.out --interrupt-at '1/4 files' -- \
    "$tool" write -j 1 part1.bmp part2.bmp part3.bmp part4.bmp --out-dir batch
[ "$status" -eq 130 ] || fail "batch Ctrl-C: exit status $status"
"$tool" write big.bmp whole.tif
cmp -s batch/part1.tif whole.tif || fail "batch Ctrl-C: the finished file is not complete"
left=$(find batch -type f | wc -l)
[ "$left" -eq 1 ] || fail "batch Ctrl-C: $left files in the folder: $(ls batch)"
grep -aq '4 files: 1 done, 0 failed, 3 not converted (interrupted)' batch.out ||
    fail "batch Ctrl-C: summary: $(tr '\r' '\n' <batch.out | tail -2)"

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)" >&2
    exit 1
fi
rm -rf big.bmp whole.tif batch # 256 MB that no one needs to look at
echo "terminal: all checks passed"
