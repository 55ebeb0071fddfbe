#!/usr/bin/env python3
"""Turns tb_bench's JSON output into one table: operation and file; the throughput of
tiffbridge, of libtiff's bare strip calls and of libtiff doing the filter's work (medians of
the repetitions); the two ratios tiffbridge / libtiff, the target of the second; the file's
size against the image's; and the filter's peak working memory during one operation, split
into its fixed part and the strip table (8 bytes per strip, so it grows with the strip
count)."""
import json
import statistics
import sys
from collections import defaultdict

# The equal-work ratio tiffbridge / libtiff each kind of operation is built to reach: the
# first rule that matches (operation, picture, variant) gives it; "" matches anything.
TARGETS = [
    ("read", "document", "lzw", 1.5),
    ("read", "blocks", "lzw", 1.5),
    ("read", "", "lzw-pred", 2.0),
    ("read", "", "lzw", 1.3),
    ("read", "", "packbits", 1.5),
    ("read", "", "mh", 1.5),
    ("read", "", "t4", 1.5),
    ("read", "", "t6", 1.5),
    ("read", "", "", 1.2),
    ("write", "", "lzw", 1.3),
    ("write", "", "", 1.2),
]


def target(op, label):
    picture, variant = label.split("-", 1)
    for t_op, t_picture, t_variant, ratio in TARGETS:
        if t_op == op and t_picture in ("", picture) and t_variant in ("", variant):
            return ratio
    return None


def main(path):
    with open(path) as f:
        data = json.load(f)
    rates = defaultdict(list)
    counters = {}
    for b in data["benchmarks"]:
        if b.get("run_type") == "aggregate" or b.get("error_occurred"):
            continue
        op, label, who = b["name"].split("/")[:3]
        rates[(op, label, who)].append(b["bytes_per_second"] / 1e6)
        if "peak_bytes" in b:
            counters[(op, label)] = b
    ctx = data.get("context", {})
    print(f"# {ctx.get('date', '')}  {ctx.get('num_cpus', '?')} CPUs at "
          f"{ctx.get('mhz_per_cpu', '?')} MHz, {ctx.get('library_build_type', '')} benchmark library")
    print("# MB/s of the image as TIFF stores it uncompressed; ratios are tiffbridge / libtiff:")
    print("# 'bare' against TIFFRead/WriteEncodedStrip alone, 'equal' against libtiff doing the")
    print("# filter's work too (rows placed into or gathered from the same bottom-up DIB).")
    header = (f"{'op':<5} {'file':<19} {'tiffbridge':>10} {'libtiff':>8} {'equal':>8} "
              f"{'bare':>6} {'equal':>6} {'target':>6} {'file/raw':>8} "
              f"{'fixed KiB':>9} {'strips':>6} {'table KiB':>9}")
    print(header)
    print("-" * len(header))
    missed = 0
    keys = sorted({(op, label) for op, label, _ in rates}, key=lambda k: (k[0] != "read", k[1]))
    for op, label in keys:
        ours = rates.get((op, label, "tiffbridge"))
        bare = rates.get((op, label, "libtiff"))
        equal = rates.get((op, label, "libtiff-equal"))
        if not ours or not bare or not equal:
            continue
        a, b, e = (statistics.median(x) for x in (ours, bare, equal))
        ratio_bare = a / b if b else float("inf")
        ratio_equal = a / e if e else float("inf")
        want = target(op, label)
        mark = "" if want is None or ratio_equal >= want else " *"
        missed += bool(mark)
        c = counters.get((op, label), {})
        peak = c.get("peak_bytes")
        table = c.get("strip_table_bytes", 0)
        if peak is not None:
            fixed_text = f"{max(peak - table, 0) / 1024:.1f}"
            strips_text = f"{int(c.get('strips', 0))}"
            table_text = f"{table / 1024:.1f}"
        else:
            fixed_text = strips_text = table_text = "-"
        raw = c.get("raw_bytes")
        size_text = f"{c['file_bytes'] / raw:.2f}" if raw else "-"
        want_text = f"{want:.1f}x" if want else "-"
        print(f"{op:<5} {label:<19} {a:>10.1f} {b:>8.1f} {e:>8.1f} {ratio_bare:>5.2f}x "
              f"{ratio_equal:>5.2f}x {want_text:>6} {size_text:>8} {fixed_text:>9} "
              f"{strips_text:>6} {table_text:>9}{mark}")
    if missed:
        print(f"\n* equal-work ratio below its target ({missed})")


if __name__ == "__main__":
    main(sys.argv[1])
