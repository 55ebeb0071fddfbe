# Sourced by the host tests after `set -euo pipefail`, with the test's own arguments: $1 the
# tiffbridge binary, $2 a scratch folder (made afresh and entered). Gives $tool, $here, $py
# (Debian's python3, which has Pillow), fail, pictures and finish.
tool=$(realpath "$1")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
py=/usr/bin/python3
rm -rf "$2"
mkdir -p "$2"
cd "$2"
# The filter opens files exclusively, as Windows does: each test reads its own copy of the
# public samples, so that tests running in parallel never open the same file.
if [ -n "${TB_TESTDATA_DIR:-}" ]; then
    cp -r "$TB_TESTDATA_DIR" sample-copy
    TB_TESTDATA_DIR=$PWD/sample-copy
fi
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
pictures() { "$py" "$here/pictures.py" "$@"; }
# The test's last line: its verdict and exit status.
finish() {
    if [ "$failures" -ne 0 ]; then
        echo "$1: $failures failure(s)" >&2
        exit 1
    fi
    echo "$1: all checks passed"
}
