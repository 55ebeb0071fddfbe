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
    for option in $(grep '^ *\(usage: \)\?\(tiffbridge\|COMPRESSION:\)' "$command.help" | grep -o -- '-\{1,2\}[a-z][a-z0-9-]*' | sort -u); do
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
write, a value to a flag|write ok.png a.tif --quiet=yes
write, an empty inline value|write ok.png --out-dir= x.png
read, a bad inline count|read -j0 ok.tif --out-dir x
read, a bad inline area|read ok.tif a.png --area=1,2
info, no files|info
info, unknown option|info --bogus x.tif
version, an argument|version now
USAGE
[ -e a.tif ] && fail "a refused command wrote a.tif"

# An output of a kind the command does not write is refused, naming the kinds it writes.
while IFS='|' read -r args out want; do
    status=0
    # shellcheck disable=SC2086
    "$tool" $args 2>kind.err || status=$?
    [ "$status" -eq 2 ] && [ "$(cat kind.err)" = "$want" ] || fail "$args: $status $(cat kind.err)"
    [ ! -e "$out" ] || fail "$args: wrote $out"
done <<'KINDS'
write ok.png out.jpg|out.jpg|tiffbridge write: out.jpg: TIFF files are written: name the output .tif or .tiff (or - for standard output)
write ok.png out.TXT|out.TXT|tiffbridge write: out.TXT: TIFF files are written: name the output .tif or .tiff (or - for standard output)
read ok.tif out.gif|out.gif|tiffbridge read: out.gif: BMP and PNG files are written: name the output .bmp or .png (or - with --format)
KINDS
"$tool" write ok.png out.TIFF && "$tool" write ok.png noextension || fail "TIFF outputs refused"
cmp -s out.TIFF ok.tif && cmp -s noextension ok.tif || fail "TIFF outputs differ"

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
read too large a canvas|^tiffbridge read: ok.tif: the canvas is too large without --area: 65535 pixels wide; at most 65532 at 8 bits \(--area X0,Y0,X1,Y1 with --canvas W,H reads a part\)$|read ok.tif a.png --canvas 65535,65535
read too large a canvas for an area|^tiffbridge read: ok.tif: a 65535 x 65535 bitmap of 8 bits is larger than|read ok.tif a.png --canvas 65535,65535 --area 0,0,9,9
read an area outside|^tiffbridge read: ok.tif: the area 0,0,20,9 is not inside the 20 x 10 bitmap \(-501\)$|read ok.tif a.png --area 0,0,20,9
area outside|^tiffbridge write: ok.png: the area 0,0,20,9 is not inside the 20 x 10 picture \(-501\)$|write ok.png a.tif --area 0,0,20,9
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

# Values in the same argument ("--name=value", "-jN") give what two arguments give, and after
# "--" every argument is a file, even one whose name begins with "-".
"$tool" write ok.png spaced.tif --area 0,0,9,4 --quiet
"$tool" write ok.png inline.tif --area=0,0,9,4 --quiet=no 2>/dev/null && fail "--quiet=no taken"
"$tool" write ok.png inline.tif --area=0,0,9,4 || fail "--area=..."
cmp -s spaced.tif inline.tif || fail "--area=...: another file"
cp ok.png -- -dash.png
"$tool" write -- -dash.png dash.tif || fail "write -- -dash.png"
cmp -s dash.tif ok.tif || fail "write -- -dash.png: another file"
"$tool" read -j2 --out-dir=inline-batch --format=png -- ok.tif dash.tif >inline.out ||
    fail "read -j2 --out-dir=... --format=..."
grep -q '^2 files: 2 done, 0 failed, [0-9.]* s with 2 threads$' inline.out ||
    fail "read -j2: $(cat inline.out)"
"$tool" read ok.tif spaced.png
cmp -s inline-batch/ok.png spaced.png || fail "read --format=png: another file"
[ "$("$tool" info -- -dash.png)" = "-dash.png: a PNG file, not a TIFF file (-576)" ] ||
    fail "info -- -dash.png"

finish cli
