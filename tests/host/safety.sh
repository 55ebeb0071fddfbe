#!/usr/bin/env bash
# Nothing is lost: `read` and `write` replace their output only with a complete file. Each
# failure is driven for real (a full file system, a read-only folder, a file size limit, a
# signal at each stage, a second signal, two runs into one output, a file another program
# holds, a process limit that stops threads) and must leave any old output as it was, no
# temporary file behind, and a message with the system's own reason.
# $1: the tiffbridge binary, $2: a scratch folder.
set -euo pipefail
source "$(dirname "$0")/common.bash"
on_terminal() {
    status=0
    "$py" "$here/on_terminal.py" "$@" || status=$?
}
# Every temporary file the tool could leave in a folder (and in TMPDIR).
leftovers() { find "$@" "$TMPDIR" -name '*.partial' 2>/dev/null; }
export TMPDIR=$PWD/tmp
mkdir -p "$TMPDIR"

pictures make rgb small.png 300 200 1
"$tool" write small.png small.tif
"$tool" read small.tif small.bmp
pictures bigbmp big.bmp 4000 8000
"$tool" write big.bmp big.tif

# --- Signals at every stage: exit 128 + N, the old output kept, no temporary file. ---------
# stage|signal|trigger|command (OUT is the output, replaced by the test).
while IFS='|' read -r stage sig trigger args; do
    out=OUT
    case $args in *read*) out=OUT.png ;; *write*) out=OUT.tif ;; esac
    printf 'old' >"$out"
    # shellcheck disable=SC2086
    on_terminal sig.out "${trigger%% *}" "${trigger#* }" --signal "$sig" -- "$tool" $args "$out"
    want=$((128 + $(kill -l "$sig")))
    [ "$status" -eq "$want" ] || fail "$stage $sig: exit status $status, not $want"
    [ "$(cat "$out")" = old ] || fail "$stage $sig: the old output changed"
    [ -z "$(leftovers .)" ] || fail "$stage $sig: left $(leftovers .)"
    grep -aq "cancelled" sig.out || fail "$stage $sig: no message: $(tr '\r' '\n' <sig.out | tail -2)"
done <<'SIGNALS'
write, in the filter|TERM|--when-file OUT.tif.*.partial/*|write big.bmp
write, in the filter|HUP|--interrupt-at  [1-9]% \[|write big.bmp
read, in the filter|INT|--interrupt-at  [1-9]% \[|read big.tif
read, in the filter|HUP|--interrupt-at  [1-9]% \[|read big.tif
read, saving the PNG file|INT|--when-file OUT.png.*.partial/*|read big.tif
read, saving the PNG file|TERM|--when-file OUT.png.*.partial/*|read big.tif
SIGNALS

# While the picture arrives: standard input is a pipe whose writer sends a part and then
# waits, so Ctrl-C comes while the host waits for the rest. (A FIFO named as the input is
# refused at once instead: the host opens regular files only.)
printf 'old' >OUT.tif
on_terminal load.out --after 1 -- bash -c \
    '{ head -c 300000 big.bmp; sleep 10; } 2>/dev/null | exec "$0" write - OUT.tif' "$tool"
[ "$status" -eq 130 ] || fail "write, loading: exit status $status"
[ "$(cat OUT.tif)" = old ] || fail "write, loading: the old output changed"
[ -z "$(leftovers .)" ] || fail "write, loading: left $(leftovers .)"
grep -aq "tiffbridge write: standard input: cancelled" load.out ||
    fail "write, loading: $(tr '\r' '\n' <load.out | tail -2)"

# A second signal ends the process at once, by that signal, and still removes the temporary
# file.
for args in "write big.bmp OUT.tif" "read big.tif OUT.png"; do
    out=${args##* }
    printf 'old' >"$out"
    # shellcheck disable=SC2086
    on_terminal twice.out --when-file "$out.*.partial/*" --signal TERM --twice -- "$tool" $args \
        2>twice.err
    # Whichever of the two the process took first, the other one ended it.
    [ "$status" -eq 130 ] || [ "$status" -eq 143 ] ||
        fail "$args, two signals: exit $status: $(tr '\r' '\n' <twice.out | grep -v '%' | tail -2) $(cat twice.err)"
    grep -Eq 'died by signal (2|15)' twice.err || fail "$args, two signals: not ended by one"
    [ "$(cat "$out")" = old ] || fail "$args, two signals: the old output changed"
    [ -z "$(leftovers .)" ] || fail "$args, two signals: left $(leftovers .)"
done

# A batch stopped by SIGTERM: 143, the summary, no temporary file.
for n in 1 2 3; do ln -sf big.bmp "part$n.bmp"; done
on_terminal batch.out --interrupt-at '1/3 files' --signal TERM -- \
    "$tool" write -j 1 part1.bmp part2.bmp part3.bmp --out-dir batch
[ "$status" -eq 143 ] || fail "batch SIGTERM: exit status $status"
grep -aq '3 files: 1 done, 0 failed, 2 not converted (interrupted)' batch.out ||
    fail "batch SIGTERM: summary: $(tr '\r' '\n' <batch.out | tail -2)"
[ -z "$(leftovers batch)" ] || fail "batch SIGTERM: left $(leftovers batch)"

# Two signals at once into a batch of many small files on many threads, round after round:
# whichever moment they meet (a temporary file being made, written or moved), the process ends
# by a signal and no temporary file is left.
mkdir -p smalls
for i in $(seq 1 60); do
    cp small.png "smalls/s$i.png"
    cp small.tif "smalls/t$i.tif"
done
for round in $(seq 1 40); do
    rm -rf twice-out
    if [ $((round % 2)) -eq 0 ]; then
        "$tool" write -j 8 smalls/*.png --out-dir twice-out --quiet >/dev/null 2>&1 &
    else
        "$tool" read -j 8 smalls/*.tif --out-dir twice-out --format png --quiet >/dev/null 2>&1 &
    fi
    pid=$!
    # A moment into the batch, later each round.
    sleep "0.0$((round % 10))"
    kill -TERM "$pid" 2>/dev/null || true
    kill -INT "$pid" 2>/dev/null || true
    status=0
    wait "$pid" || status=$?
    [ "$status" -eq 0 ] || [ "$status" -eq 130 ] || [ "$status" -eq 143 ] ||
        fail "double signal, round $round: exit status $status"
    [ -z "$(leftovers twice-out)" ] || fail "double signal, round $round: left $(leftovers twice-out)"
done

# A signal while the picture is copied to standard output (a reader that takes nothing): the
# command ends with 128 + N, says it was cancelled, and leaves no temporary file.
for sig in TERM INT; do
    status=0
    "$py" - "$tool" "$TMPDIR" "$sig" <<'PY' 2>stdout.err || status=$?
import glob, os, signal, subprocess, sys, time
tool, tmp, name = sys.argv[1:]
p = subprocess.Popen([tool, "read", "big.tif", "-", "--format", "bmp"], stdout=subprocess.PIPE,
                     stderr=subprocess.PIPE)
# The copy begins once the whole picture is in the temporary file: it then waits on the pipe.
deadline = time.monotonic() + 60
while time.monotonic() < deadline:
    parts = glob.glob(os.path.join(tmp, "tiffbridge-*.partial", "*"))
    if parts and os.path.getsize(parts[0]) >= 32000000:
        break
    time.sleep(0.01)
time.sleep(0.3)
p.send_signal(getattr(signal, "SIG" + name))
err = p.stderr.read().decode()
p.stdout.close()
sys.stderr.write(err)
sys.exit(p.wait())
PY
    want=$((128 + $(kill -l "$sig")))
    [ "$status" -eq "$want" ] || fail "stdout copy, $sig: exit status $status: $(cat stdout.err)"
    grep -qx 'tiffbridge read: standard output: cancelled' stdout.err ||
        fail "stdout copy, $sig: $(cat stdout.err)"
    [ -z "$(leftovers .)" ] || fail "stdout copy, $sig: left $(leftovers .)"
done

# --- A full file system: the system's reason, the old output kept. ---------------------------
full=""
if mkdir -p fs && mount -t tmpfs -o size=1m tmpfs fs 2>/dev/null; then
    full=fs
    trap 'umount "$PWD/fs" 2>/dev/null || true' EXIT
    reason='No space left on device'
    printf 'old' >fs/out.tif
    printf 'old' >fs/out.bmp
    printf 'old' >fs/out.png
    head -c 700000 /dev/zero >fs/filler # what is left cannot take the 4 MB picture
else
    # No mount here: a file size limit makes writes fail the same way.
    reason='File too large'
    mkdir -p fs
    printf 'old' >fs/out.tif
    printf 'old' >fs/out.bmp
    printf 'old' >fs/out.png
fi
# Noise: no compression makes it smaller than the room left.
"$py" -c '
import os
from PIL import Image
Image.frombytes("RGB", (1200, 1100), os.urandom(1200 * 1100 * 3)).save("photo.png")
'
"$tool" write photo.png photo.tif
while IFS='|' read -r what args; do
    out=${args##* }
    status=0
    # shellcheck disable=SC2086
    if [ -n "$full" ]; then
        "$tool" $args 2>full.err || status=$?
    else
        (ulimit -f 1000 && exec "$tool" $args) 2>full.err || status=$?
    fi
    [ "$status" -eq 1 ] || fail "full, $what: exit status $status"
    grep -q "$reason" full.err || fail "full, $what: '$(cat full.err)' lacks '$reason'"
    [ "$(cat "$out")" = old ] || fail "full, $what: the old output changed"
    [ -z "$(leftovers fs)" ] || fail "full, $what: left $(leftovers fs)"
done <<'FULL'
write uncompressed|write photo.png fs/out.tif
write LZW|write --lzw photo.png fs/out.tif
read to BMP|read photo.tif fs/out.bmp
read to PNG|read photo.tif fs/out.png
FULL
[ -n "$full" ] && umount fs && trap - EXIT

# --- Folders and files the system refuses, each with its reason. -----------------------------
# As root every permission is granted: the cases run as the unprivileged user "nobody".
as_user() { "$@"; }
if [ "$(id -u)" -eq 0 ]; then
    if setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null; then
        as_user() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
    else
        as_user() { return 99; }
    fi
fi
mkdir -p locked open
cp small.png small.tif open/
printf 'old' >locked/out.tif
printf 'old' >locked/out.bmp
chmod 666 locked/out.tif locked/out.bmp # the folder, not the files, keeps them
cp small.tif open/secret.tif
printf 'old' >open/kept.tif
chmod 444 open/kept.tif
chmod 000 open/secret.tif
chmod 555 locked
chmod 777 open
chmod -R a+rX . 2>/dev/null || true
chmod 000 open/secret.tif
while IFS='|' read -r what pattern args; do
    status=0
    # shellcheck disable=SC2086
    as_user "$tool" $args >perm.out 2>perm.err || status=$?
    [ "$status" -eq 99 ] && break # no way to drop privileges here
    [ "$status" -eq 1 ] || fail "$what: exit status $status ($(cat perm.err))"
    grep -Eq -- "$pattern" perm.err || fail "$what: '$(cat perm.err)' does not match '$pattern'"
done <<'REFUSED'
write into a read-only folder|^tiffbridge write: locked/out.tif: cannot be created: Permission denied$|write open/small.png locked/out.tif
read into a read-only folder|^tiffbridge read: locked/out.bmp: cannot be created: Permission denied$|read open/small.tif locked/out.bmp
read a file without permission|^tiffbridge read: open/secret.tif: cannot be opened: Permission denied \(-504\)$|read open/secret.tif open/x.bmp
replace a write-protected file|^tiffbridge write: open/kept.tif: cannot be replaced: Permission denied$|write open/small.png open/kept.tif
REFUSED
[ "$(cat locked/out.tif)" = old ] && [ "$(cat locked/out.bmp)" = old ] &&
    [ "$(cat open/kept.tif)" = old ] ||
    fail "a refused write changed the old output"
chmod 755 locked

# --- Load. -----------------------------------------------------------------------------------
# Two runs into one output, many times: each ends 0 and the file is always one of the two
# complete results, never a mix.
pictures make grey other.png 300 200 2
"$tool" write other.png other.tif
"$tool" read other.tif other.bmp
for round in $(seq 1 15); do
    s1=0 s2=0
    "$tool" read small.tif shared.bmp --quiet & p1=$!
    "$tool" read other.tif shared.bmp --quiet & p2=$!
    wait $p1 || s1=$?
    wait $p2 || s2=$?
    [ "$s1$s2" = 00 ] || fail "two runs, round $round: exit statuses $s1 $s2"
    cmp -s shared.bmp small.bmp || cmp -s shared.bmp other.bmp ||
        fail "two runs, round $round: the output is neither run's picture"
done
[ -z "$(leftovers .)" ] || fail "two runs: left $(leftovers .)"

# Sixteen batches at once over one folder: the filter opens each file for itself alone, so
# the others wait for it; every conversion is done.
mkdir -p many
for i in $(seq 1 12); do cp small.tif "many/f$i.tif"; done
pids=()
for b in $(seq 1 16); do
    "$tool" read -j 4 many/*.tif --out-dir "out$b" --quiet >"batch$b.out" 2>"batch$b.err" &
    pids+=($!)
done
for b in $(seq 1 16); do
    s=0
    wait "${pids[$((b - 1))]}" || s=$?
    [ "$s" -eq 0 ] || fail "batch $b of 16: exit status $s: $(head -3 "batch$b.err")"
    grep -q '^12 files: 12 done, 0 failed' "batch$b.out" || fail "batch $b: $(cat "batch$b.out")"
    for i in $(seq 1 12); do
        cmp -s "out$b/f$i.bmp" small.bmp || { fail "batch $b: f$i.bmp differs"; break; }
    done
done

# A file another program holds: a short wait, then "in use by another program"; one released
# during the wait is read.
"$py" -c '
import fcntl, sys, time
f = open(sys.argv[1], "rb")
fcntl.flock(f, fcntl.LOCK_EX)
open(sys.argv[2], "w").close()
time.sleep(float(sys.argv[3]))
' small.tif held.flag 8 &
holder=$!
while [ ! -e held.flag ]; do sleep 0.01; done
status=0
"$tool" read small.tif held.bmp 2>held.err || status=$?
[ "$status" -eq 1 ] || fail "held file: exit status $status"
grep -qx 'tiffbridge read: small.tif: in use by another program (-504)' held.err ||
    fail "held file: $(cat held.err)"
kill "$holder" 2>/dev/null || true
wait "$holder" 2>/dev/null || true
rm -f held.flag
"$py" -c '
import fcntl, sys, time
f = open(sys.argv[1], "rb")
fcntl.flock(f, fcntl.LOCK_EX)
open(sys.argv[2], "w").close()
time.sleep(float(sys.argv[3]))
' small.tif held.flag 0.5 &
holder=$!
while [ ! -e held.flag ]; do sleep 0.01; done
"$tool" read small.tif held.bmp 2>held.err || fail "briefly held file: $(cat held.err)"
cmp -s held.bmp small.bmp || fail "briefly held file: wrong picture"
wait "$holder" || true

# A process limit that stops threads from starting: the batch goes on with what it has.
if [ "$(id -u)" -ne 0 ] || as_user true; then
    mkdir -p limited && chmod 777 limited
    for i in 1 2 3 4; do cp small.png "limited/p$i.png"; done
    chmod -R a+rwX limited
    status=0
    as_user env ASAN_OPTIONS=detect_leaks=0 bash -c 'ulimit -u 1 && exec "$0" write -j 4 limited/p1.png limited/p2.png \
        limited/p3.png limited/p4.png --out-dir limited/out' "$tool" >limit.out 2>limit.err ||
        status=$?
    [ "$status" -eq 0 ] || fail "process limit: exit status $status: $(cat limit.err)"
    grep -q 'threads could not be started (Resource temporarily unavailable); going on with' \
        limit.err || fail "process limit: $(cat limit.err)"
    grep -q '^4 files: 4 done, 0 failed' limit.out || fail "process limit: $(cat limit.out)"
    for i in 1 2 3 4; do
        cmp -s "limited/out/p$i.tif" small.tif || fail "process limit: p$i.tif differs"
    done
fi

# A tiny file that declares a huge picture costs no memory: refused before the bitmap.
"$py" - <<'PY'
import struct
entries = [(256, 3, 1, 16380), (257, 3, 1, 65535), (258, 3, 1, 8), (259, 3, 1, 1),
           (262, 3, 1, 1), (273, 4, 1, 8), (277, 3, 1, 1), (278, 3, 1, 65535), (279, 4, 1, 100)]
ifd = struct.pack("<H", len(entries)) + b"".join(
    struct.pack("<HHI", t, ty, c) + (struct.pack("<HH", v, 0) if ty == 3 else struct.pack("<I", v))
    for t, ty, c, v in entries) + struct.pack("<I", 0)
data = bytes(100)
open("huge.tif", "wb").write(b"II*\0" + struct.pack("<I", 8 + len(data)) + data + ifd)
PY
"$py" -c '
import resource, subprocess, sys
r = subprocess.run([sys.argv[1], "read", "huge.tif", "huge.bmp"], capture_output=True, text=True)
peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss // 1024
want = ("tiffbridge read: huge.tif: damaged: the image data ends before the image does (the "
        "16380 x 65535 bitmap is not made for it)\n")
if r.returncode != 1 or r.stderr != want:
    sys.exit("huge: %d %r" % (r.returncode, r.stderr))
if peak > 400:  # the bitmap alone would be 1 GiB
    sys.exit("huge: %d MB at the peak" % peak)
' "$tool" || fail "a tiny file declaring a huge picture"

# --- Links, permissions, standard input and output. ------------------------------------------
printf 'old' >target.bmp
ln -sf target.bmp link.bmp
chmod 640 target.bmp
"$tool" read small.tif link.bmp || fail "read through a link"
[ -L link.bmp ] || fail "the link was replaced by a file"
cmp -s target.bmp small.bmp || fail "the link's target is not the picture"
[ "$(stat -c %a target.bmp)" = 640 ] || fail "the target's permissions changed"

status=0
"$tool" read - - --format png <small.tif >stdout.png 2>std.err || status=$?
[ "$status" -eq 0 ] || fail "read - -: exit status $status: $(cat std.err)"
"$tool" read small.tif file.png
cmp -s stdout.png file.png || fail "read - - --format png: not the file's bytes"
"$tool" write - - <small.bmp >stdout.tif 2>std.err || fail "write - -: $(cat std.err)"
"$tool" write small.bmp file.tif
cmp -s stdout.tif file.tif || fail "write - -: not the file's bytes"
cat small.png | "$tool" write - piped.tif || fail "write from a pipe"
cmp -s piped.tif small.tif || fail "write from a pipe: not the file's bytes"
status=0
"$tool" read small.tif - 2>std.err >/dev/null || status=$?
[ "$status" -eq 2 ] && grep -q -- '--format' std.err || fail "read to - without --format: $status"
[ -z "$(leftovers .)" ] || fail "standard streams: left $(leftovers .)"

[ "$("$tool" info - <small.tif)" = "-: width 300, height 200, depth 24" ] || fail "info -"

for flag in --version -V; do
    [ "$("$tool" $flag)" = "$("$tool" version)" ] || fail "$flag"
done

finish safety
