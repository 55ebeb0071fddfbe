#!/usr/bin/env python3
"""Turns tb_bench's JSON output into one table: operation, file, tiffbridge and libtiff
throughput (median of the repetitions), their ratio, the target ratio and the filter's peak
working memory during one operation."""
import json
import statistics
import sys
from collections import defaultdict

# Ratio tiffbridge / libtiff that each kind of operation is built to reach.
TARGETS = [
    ("read", "lzw", 2.0),
    ("read", "t6", 2.0),
    ("read", "none", 1.0),
    ("read", "", 1.5),
    ("write", "lzw", 2.0),
    ("write", "none", 1.0),
]


def target(op, label):
    variant = label.split("-", 1)[1]
    for t_op, t_variant, ratio in TARGETS:
        if t_op == op and variant.startswith(t_variant):
            return ratio
    return None


def main(path):
    with open(path) as f:
        data = json.load(f)
    rates = defaultdict(list)
    peaks = {}
    for b in data["benchmarks"]:
        if b.get("run_type") == "aggregate" or b.get("error_occurred"):
            continue
        op, label, who = b["name"].split("/")[:3]
        rates[(op, label, who)].append(b["bytes_per_second"] / 1e6)
        if "peak_bytes" in b:
            peaks[(op, label)] = b["peak_bytes"]
    ctx = data.get("context", {})
    print(f"# {ctx.get('date', '')}  {ctx.get('num_cpus', '?')} CPUs at "
          f"{ctx.get('mhz_per_cpu', '?')} MHz, {ctx.get('library_build_type', '')} benchmark library")
    header = f"{'operation':<6} {'file':<18} {'tiffbridge MB/s':>15} {'libtiff MB/s':>13} " \
             f"{'ratio':>6} {'target':>6} {'peak KiB':>9}"
    print(header)
    print("-" * len(header))
    missed = 0
    keys = sorted({(op, label) for op, label, _ in rates}, key=lambda k: (k[0] != "read", k[1]))
    for op, label in keys:
        ours = rates.get((op, label, "tiffbridge"))
        theirs = rates.get((op, label, "libtiff"))
        if not ours or not theirs:
            continue
        a, b = statistics.median(ours), statistics.median(theirs)
        ratio = a / b if b else float("inf")
        want = target(op, label)
        mark = "" if want is None or ratio >= want else " *"
        missed += bool(mark)
        peak = peaks.get((op, label))
        peak_text = f"{peak / 1024:.1f}" if peak is not None else "-"
        want_text = f"{want:.1f}x" if want else "-"
        print(f"{op:<6} {label:<18} {a:>15.1f} {b:>13.1f} {ratio:>5.2f}x {want_text:>6} "
              f"{peak_text:>9}{mark}")
    if missed:
        print(f"\n* below its target ratio ({missed})")


if __name__ == "__main__":
    main(sys.argv[1])
