#!/usr/bin/env bash
# Batch conversion: `write -j N ... --out-dir DIR` and `read -j N ... --out-dir DIR` give, file
# for file, the bytes of one `write IN OUT` (or `read IN OUT`) after another, whatever N; a
# failed file is named and counted while the others are done; an input whose output another
# input takes, or whose output would overwrite an input, is skipped and named.
# $1: the tiffbridge binary, $2: a scratch folder.
set -euo pipefail
source "$(dirname "$0")/common.bash"
mkdir -p in one

# 40 pictures of every kind and size, PNG and BMP.
kinds=(bilevel grey grey4 palette palette16 rgb)
inputs=()
for i in $(seq 1 40); do
    kind=${kinds[$((i % ${#kinds[@]}))]}
    pictures make "$kind" "in/p$i.png" $((17 + 13 * i)) $((5 + 7 * (i % 9))) "$i"
    inputs+=("in/p$i.png")
done
pictures bigbmp in/wide.bmp 1500 300
inputs+=(in/wide.bmp)

# One at a time, as the reference.
for input in "${inputs[@]}"; do
    name=$(basename "${input%.*}")
    "$tool" write "$input" "one/$name.tif" --quiet || fail "single $input"
done

for jobs in 1 4 16 default; do
    jflag=(-j "$jobs")
    [ "$jobs" = default ] && jflag=()
    status=0
    "$tool" write "${jflag[@]}" "${inputs[@]}" --out-dir "j$jobs" --quiet >"j$jobs.out" \
        2>"j$jobs.err" || status=$?
    [ "$status" -eq 0 ] || fail "-j $jobs: exit status $status: $(cat "j$jobs.err")"
    [ -s "j$jobs.err" ] && fail "-j $jobs: said $(cat "j$jobs.err")"
    for input in "${inputs[@]}"; do
        name=$(basename "${input%.*}")
        cmp -s "one/$name.tif" "j$jobs/$name.tif" || fail "-j $jobs: $name.tif differs"
    done
    count=$(find "j$jobs" -type f | wc -l)
    [ "$count" -eq ${#inputs[@]} ] || fail "-j $jobs: $count files"
    grep -Eq "^41 files: 41 done, 0 failed, [0-9.]+ s with (1 thread|[0-9]+ threads)$" "j$jobs.out" ||
        fail "-j $jobs: summary '$(cat "j$jobs.out")'"
done
grep -q "with 4 threads" j4.out || fail "-j 4 did not run 4 threads"
grep -Eq "^41 files: .* with 1 thread$" j1.out || fail "-j 1: $(cat j1.out)"
"$tool" write in/p1.png --out-dir single >single.out || fail "a batch of one"
grep -Eq "^1 file: 1 done, 0 failed, [0-9.]+ s with 1 thread$" single.out ||
    fail "a batch of one: $(cat single.out)"

# The TIFF files back into BMP and PNG files, one at a time and in batches.
tiffs=(one/*.tif)
mkdir -p back-one
for format in bmp png; do
    for tiff in "${tiffs[@]}"; do
        name=$(basename "${tiff%.*}")
        "$tool" read "$tiff" "back-one/$name.$format" --quiet || fail "single read $tiff"
    done
    for jobs in 1 4 default; do
        jflag=(-j "$jobs")
        [ "$jobs" = default ] && jflag=()
        out=read-$format-j$jobs
        status=0
        "$tool" read "${jflag[@]}" "${tiffs[@]}" --out-dir "$out" --format "$format" >"$out.out" \
            2>"$out.err" || status=$?
        [ "$status" -eq 0 ] || fail "read $format -j $jobs: exit status $status: $(cat "$out.err")"
        for tiff in "${tiffs[@]}"; do
            name=$(basename "${tiff%.*}")
            cmp -s "back-one/$name.$format" "$out/$name.$format" ||
                fail "read $format -j $jobs: $name.$format differs"
        done
        [ "$(find "$out" -type f | wc -l)" -eq ${#tiffs[@]} ] || fail "read $format -j $jobs: count"
        grep -Eq "^41 files: 41 done, 0 failed, " "$out.out" || fail "read -j $jobs: $(cat "$out.out")"
    done
done
# Without --format a batch read makes BMP files.
"$tool" read one/p1.tif one/p2.tif --out-dir read-default >/dev/null || fail "read default"
cmp -s back-one/p1.bmp read-default/p1.bmp && cmp -s back-one/p2.bmp read-default/p2.bmp ||
    fail "read default: not the BMP files"

# Notes of a batch are shown without --quiet, one line each, naming the file.
"$tool" write in/p2.png in/p8.png --out-dir notes >/dev/null 2>notes.err || fail "notes batch"
[ "$(grep -c 'grey levels scaled to 8 bits' notes.err)" -eq 2 ] || fail "notes: $(cat notes.err)"

# Failures in a batch: each named with its reason, counted, the rest converted; exit 1.
printf 'not a picture' >in/bad.png
mkdir -p in/dir.bmp
status=0
"$tool" write -j 3 in/p1.png in/bad.png in/p6.png in/dir.bmp in/missing.bmp --out-dir mixed \
    >mixed.out 2>mixed.err || status=$?
[ "$status" -eq 1 ] || fail "mixed: exit status $status"
grep -q '^5 files: 2 done, 3 failed, ' mixed.out || fail "mixed: summary '$(cat mixed.out)'"
grep -q '^in/bad.png: not a readable PNG file' mixed.err || fail "mixed: bad.png: $(cat mixed.err)"
grep -q '^in/dir.bmp: cannot be read' mixed.err || fail "mixed: dir.bmp: $(cat mixed.err)"
grep -q '^in/missing.bmp: cannot be opened' mixed.err || fail "mixed: missing: $(cat mixed.err)"
[ "$(wc -l <mixed.err)" -eq 3 ] || fail "mixed: $(cat mixed.err)"
cmp -s one/p1.tif mixed/p1.tif && cmp -s one/p6.tif mixed/p6.tif || fail "mixed: good files"
[ "$(find mixed -type f | wc -l)" -eq 2 ] || fail "mixed: $(ls mixed)"
# A TIFF file and a folder given to a write batch are named for what they are.
mkdir -p in/sub
status=0
"$tool" write -j 1 in/p1.png one/p2.tif in/sub --out-dir kinds --quiet >kinds.out 2>kinds.err ||
    status=$?
[ "$status" -eq 1 ] && grep -q '^3 files: 1 done, 2 failed, ' kinds.out || fail "kinds: $status"
[ "$(cat kinds.err)" = "one/p2.tif: a TIFF file, not a BMP or PNG picture (\`tiffbridge read\` reads it)
in/sub: cannot be read: Is a directory" ] || fail "kinds: $(cat kinds.err)"

# Two inputs of one name: the first is converted, the others skipped with a line that names
# them, the first and the output; the rest are converted; exit 1.
mkdir -p other
cp in/p1.png other/p1.png
cp in/p6.png other/p1.bmp
status=0
"$tool" write in/p1.png other/p1.png in/p2.png other/p1.bmp --out-dir clash --quiet >clash.out \
    2>clash.err || status=$?
[ "$status" -eq 1 ] || fail "clash: exit status $status"
grep -q '^4 files: 2 done, 0 failed, 2 skipped, ' clash.out || fail "clash: $(cat clash.out)"
[ "$(cat clash.err)" = "other/p1.png: skipped: in/p1.png is written to clash/p1.tif as well
other/p1.bmp: skipped: in/p1.png is written to clash/p1.tif as well" ] || fail "clash: $(cat clash.err)"
cmp -s one/p1.tif clash/p1.tif && cmp -s one/p2.tif clash/p2.tif || fail "clash: outputs differ"
[ "$(find clash -type f | wc -l)" -eq 2 ] || fail "clash: $(ls clash)"
status=0
"$tool" read one/p1.tif j1/p1.tif one/p2.tif --out-dir clash-read >clash.out 2>clash.err ||
    status=$?
[ "$status" -eq 1 ] && grep -q '^3 files: 2 done, 0 failed, 1 skipped, ' clash.out &&
    grep -qx 'j1/p1.tif: skipped: one/p1.tif is written to clash-read/p1.bmp as well' clash.err ||
    fail "clash, read: $status $(cat clash.out clash.err)"

# Refused batches (exit 2, one line, nothing written): -j without a folder, a bad count, an
# area.
while read -r why args; do
    status=0
    # shellcheck disable=SC2086
    "$tool" write $args 2>refused.err >/dev/null || status=$?
    [ "$status" -eq 2 ] || fail "refused ($why): exit status $status"
    [ "$(wc -l <refused.err)" -eq 1 ] || fail "refused ($why): $(cat refused.err)"
    [ -e refused ] && fail "refused ($why): the folder was made" && rm -rf refused
done <<'REFUSED'
no-folder -j 2 in/p1.png in/p2.png
zero-jobs -j 0 in/p1.png --out-dir refused
many-jobs -j 5000 in/p1.png --out-dir refused
area in/p1.png --area 0,0,1,1 --out-dir refused
no-inputs --out-dir refused
REFUSED
while read -r why args; do
    status=0
    # shellcheck disable=SC2086
    "$tool" read $args 2>refused.err >/dev/null || status=$?
    [ "$status" -eq 2 ] || fail "refused read ($why): exit status $status"
    [ "$(wc -l <refused.err)" -eq 1 ] || fail "refused read ($why): $(cat refused.err)"
    [ -e refused ] && fail "refused read ($why): the folder was made" && rm -rf refused
done <<'REFUSED'
canvas one/p1.tif --canvas 10,10 --out-dir refused
format one/p1.tif --format gif --out-dir refused
format-alone one/p1.tif x.png --format png
REFUSED
# A batch whose output would be one of its inputs: that input is skipped, the others done.
cp one/p1.tif same.bmp
status=0
"$tool" read same.bmp one/p2.tif --out-dir . 2>same.err >same.out || status=$?
[ "$status" -eq 1 ] || fail "read over its input: exit status $status"
grep -qx 'same.bmp: skipped: its output ./same.bmp is an input and would be replaced' same.err ||
    fail "read over its input: $(cat same.err)"
grep -q '^2 files: 1 done, 0 failed, 1 skipped, ' same.out || fail "read over: $(cat same.out)"
cmp -s p2.bmp back-one/p2.bmp || fail "read over its input: the other input was not read"
cmp -s one/p1.tif same.bmp || fail "read over its input: the input changed"

# A folder that cannot be made: exit 1, named.
printf 'a file' >notafolder
status=0
"$tool" write in/p1.png --out-dir notafolder/sub 2>folder.err >/dev/null || status=$?
[ "$status" -eq 1 ] || fail "folder: exit status $status"
grep -q '^tiffbridge write: notafolder/sub: cannot create the folder' folder.err ||
    fail "folder: $(cat folder.err)"

finish batch
