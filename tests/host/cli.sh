#!/usr/bin/env bash
# The command line as a user meets it: `--help` lists every command, `help COMMAND` (and
# `COMMAND --help`) describes each with its options and an example; bad arguments give exit 2
# and unusable files exit 1, each in one line that names the file and what went wrong.
# $1: the tiffbridge binary, $2: a scratch folder.
set -euo pipefail
source "$(dirname "$0")/common.bash"

"$tool" --help >help.out || fail "--help: exit status $?"
commands=$(sed -n 's/^  \([a-z]\+\)  .*/\1/p' help.out)
for expected in info read version write; do
    grep -qx "$expected" <<<"$commands" || fail "--help does not list $expected"
done
"$tool" help >help2.out && cmp -s help.out help2.out || fail "help differs from --help"

for command in $commands; do
    "$tool" help "$command" >"$command.help" || fail "help $command: exit status $?"
    "$tool" "$command" --help >"$command.help2" || fail "$command --help: exit status $?"
    cmp -s "$command.help" "$command.help2" || fail "$command --help differs from help $command"
    grep -q "^usage: tiffbridge $command" "$command.help" || fail "help $command: no usage line"
    # An example that a user can copy.
    sed -n '/^examples\?:$/,$p' "$command.help" | grep -Eq "^  tiffbridge $command( |$)" ||
        fail "help $command: no example"
    # Every option of the usage lines is explained on a line of its own.
    for option in $(grep '^ *\(usage: \)\?tiffbridge' "$command.help" | grep -o -- '-\{1,2\}[a-z-]\+' | sort -u); do
        grep -Eq -- "^  $option( |,|$)" "$command.help" || fail "help $command: $option not explained"
    done
done

# Usage errors: exit 2 and one line.
"$py" "$here/pictures.py" make grey ok.png 20 10 1
"$tool" write ok.png ok.tif
while IFS='|' read -r why args; do
    status=0
    # shellcheck disable=SC2086
    "$tool" $args >usage.out 2>usage.err || status=$?
    [ "$status" -eq 2 ] || fail "$why: exit status $status"
    [ "$(wc -l <usage.err)" -eq 1 ] || fail "$why: not one line: $(cat usage.err)"
    [ -s usage.out ] && fail "$why: printed on standard output: $(cat usage.out)"
done <<'USAGE'
no arguments|
unknown command|frobnicate ok.png
unknown help topic|help frobnicate
write, one operand|write ok.png
write, three operands|write ok.png a.tif b.tif
write, unknown option|write ok.png a.tif --bogus
write, short area|write ok.png a.tif --area 1,2,3
write, area past 65535|write ok.png a.tif --area 0,0,65536,1
write, area of words|write ok.png a.tif --area a,b,c,d
write, -j without a value|write ok.png --out-dir x -j
write, output is the input|write ok.png ok.png
write, output is a picture name|write ok.png other.bmp
read, one operand|read ok.tif
read, not a picture name|read ok.tif out.gif
read, unknown option|read ok.tif out.png --lzw
read, empty canvas|read ok.tif out.png --canvas 0,5
read, -j without a folder|read -j 2 ok.tif out.png
read, output is the input|read ok.png ok.png
info, no files|info
info, unknown option|info --bogus x.tif
version, an argument|version now
USAGE
[ -e a.tif ] && fail "a refused command wrote a.tif"

# Files that cannot be used: exit 1, one line naming the file and the reason, the filter's
# result code with its meaning where the filter refused.
mkdir -p folder.png folder.png.tif
mkfifo fifo.png
ln -s /dev/null dev.png
printf 'GIF89a' >fake.bmp
while IFS='|' read -r why pattern args; do
    status=0
    # shellcheck disable=SC2086
    "$tool" $args >file.out 2>file.err || status=$?
    [ "$status" -eq 1 ] || fail "$why: exit status $status"
    [ "$(wc -l <file.err)" -eq 1 ] || fail "$why: not one line: $(cat file.err)"
    grep -Eq -- "$pattern" file.err || fail "$why: '$(cat file.err)' does not match '$pattern'"
done <<'FILES'
missing input|^tiffbridge write: missing.png: cannot be opened: No such file or directory$|write missing.png a.tif
folder as input|^tiffbridge write: folder.png: cannot be read: Is a directory$|write folder.png a.tif
not a BMP|^tiffbridge write: fake.bmp: not a BMP file$|write fake.bmp a.tif
unknown extension|^tiffbridge write: ok.gif: not a .bmp or .png file name$|write ok.gif a.tif
output in a missing folder|^tiffbridge write: nowhere/a.tif: cannot be created: No such file or directory$|write ok.png nowhere/a.tif
output a folder|^tiffbridge write: folder.png.tif: is a folder$|write ok.png folder.png.tif
read a missing file|^tiffbridge read: missing.tif: cannot be opened: No such file or directory \(-504\)$|read missing.tif a.png
read a folder|^tiffbridge read: folder.png: cannot be opened: Is a directory \(-504\)$|read folder.png a.png
read what is no TIFF|^tiffbridge read: ok.png: a PNG file, not a TIFF file \(-576\)$|read ok.png a.png
read into a missing folder|^tiffbridge read: nowhere/a.png: cannot be created: No such file or directory$|read ok.tif nowhere/a.png
write into a device|^tiffbridge write: /dev/null: is a device, not a file|write ok.png /dev/null
read into a link to a device|^tiffbridge read: dev.png: is a device, not a file|read ok.tif dev.png
read into a FIFO|^tiffbridge read: fifo.png: is a FIFO, not a file|read ok.tif fifo.png
read too large a canvas|^tiffbridge read: ok.tif: the canvas is too large without --area: 65535 pixels wide; at most 4048 at 8 bits, and 65535 rows high; at most 32768 |read ok.tif a.png --canvas 65535,65535
read too large a canvas for an area|^tiffbridge read: ok.tif: a 65535 x 65535 bitmap of 8 bits is larger than|read ok.tif a.png --canvas 65535,65535 --area 0,0,9,9
read an area outside|^tiffbridge read: ok.tif: .*\(-501\): the area 0,0,20,9 is not inside the 20 x 10 bitmap$|read ok.tif a.png --area 0,0,20,9
area outside|^tiffbridge write: a.tif: .*\(-501\): the area 0,0,20,9 is not inside the 20 x 10 picture$|write ok.png a.tif --area 0,0,20,9
FILES
[ -e a.tif ] && fail "a failed write left a.tif"
[ -e a.png ] && fail "a failed read left a.png"

# info reports each file on its own line of standard output: its name, the meaning, the code.
status=0
"$tool" info missing.tif ok.png >info.out 2>info.err || status=$?
[ "$status" -eq 1 ] || fail "info: exit status $status"
grep -qx 'missing.tif: cannot be opened: No such file or directory (-504)' info.out ||
    fail "info missing: $(cat info.out)"
grep -qx 'ok.png: a PNG file, not a TIFF file (-576)' info.out ||
    fail "info not a TIFF: $(cat info.out)"

finish cli
