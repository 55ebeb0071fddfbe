#!/usr/bin/python3
"""Prints the tables of a corpus check: what the filter opens, by producer, by kind of image
and by compression; what it refuses and why; every read whose pixels differ from libtiff's
(each one a false success) with its recipe; and a summary line.

usage: corpus_table.py RESULTS.tsv   (the output of corpus_check)"""

import collections
import sys

CLASSES = ("equal", "differs", "size-differs", "refused", "libtiff-cannot-read", "crashed",
           "timeout")
FALSE_SUCCESS = ("differs", "size-differs")
LAYOUT_WORDS = ("tiles", "planar", "lsb2msb", "be", "bigtiff", "wide")
COMPRESSIONS = ("none", "rle", "g3", "g4", "lzw", "ojpeg", "jpeg", "deflate", "deflate-old",
                "packbits", "thunderscan", "sgilog", "sgilog24", "lzma", "zstd", "webp")


def read(path):
    rows = []
    with open(path) as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if len(fields) < 6:
                continue
            producer, file, kind, cls, detail, recipe = fields[:6]
            rows.append({"producer": producer, "file": file, "kind": kind, "class": cls,
                         "detail": detail, "recipe": recipe})
    return rows


def opened(row):
    return row["class"] in ("equal",) + FALSE_SUCCESS or (
        row["class"] == "libtiff-cannot-read" and row["detail"].endswith("filter reads it"))


def is_layout(word):
    return word in LAYOUT_WORDS or word.startswith("orientation")


def sample_kind(kind):
    """The image's photometric, sample size and samples ("rgb 8x3 alpha")."""
    words = kind.split()
    keep = []
    for w in words:
        if w in COMPRESSIONS or w.startswith("compression") or w.startswith("pred") or \
                is_layout(w):
            break
        keep.append(w)
    return " ".join(keep) or kind


def compression(kind):
    for w in kind.split():
        if w in COMPRESSIONS or w.startswith("compression"):
            return w
    return "?"


def layout(kind):
    words = [w for w in kind.split() if is_layout(w)]
    return " ".join(words) or "strips"


def table(title, rows, key):
    groups = collections.OrderedDict()
    for row in sorted(rows, key=lambda r: key(r)):
        groups.setdefault(key(row), []).append(row)
    width = max([len(title)] + [len(k) for k in groups])
    head = f"{title:<{width}}  files  opened    equal differs refused no-libtiff crash"
    print(head)
    print("-" * len(head))
    for name, group in groups.items():
        count = collections.Counter(r["class"] for r in group)
        n = len(group)
        o = sum(1 for r in group if opened(r))
        print(f"{name:<{width}}  {n:5d}  {o:4d} {100.0 * o / n:3.0f}%  {count['equal']:6d} "
              f"{count['differs'] + count['size-differs']:7d} {count['refused']:7d} "
              f"{count['libtiff-cannot-read']:10d} {count['crashed'] + count['timeout']:5d}")
    print()


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    rows = read(sys.argv[1])
    if not rows:
        sys.exit("corpus_table: no results")

    table("producer", rows, lambda r: r["producer"])
    table("image kind", rows, lambda r: sample_kind(r["kind"]))
    table("compression", rows, lambda r: compression(r["kind"]))
    table("layout", rows, lambda r: layout(r["kind"]))

    print("refused, by reason (libtiff reads each of these files)")
    reasons = collections.Counter(r["detail"] for r in rows if r["class"] == "refused")
    for reason, n in reasons.most_common():
        kinds = collections.Counter(sample_kind(r["kind"]) + " " + compression(r["kind"])
                                    for r in rows
                                    if r["class"] == "refused" and r["detail"] == reason)
        shown = ", ".join(f"{k} ({c})" for k, c in kinds.most_common(6))
        print(f"  {n:4d}  {reason}: {shown}")
    print()

    bad = [r for r in rows if r["class"] in FALSE_SUCCESS + ("crashed", "timeout")]
    print(f"false successes, crashes and hangs: {len(bad)}")
    for r in sorted(bad, key=lambda r: (r["class"], r["file"])):
        print(f"  {r['class']}: {r['file']} [{r['kind']}]: {r['detail']}")
        print(f"      recipe: {r['recipe']}")
    print()

    lonely = [r for r in rows if r["class"] == "libtiff-cannot-read" and opened(r)]
    if lonely:
        print(f"read by the filter, not by libtiff's RGBA interface (a false success where the "
              f"file is damaged): {len(lonely)}")
        for r in lonely:
            print(f"  {r['file']} [{r['kind']}]: {r['detail']}")
        print()

    count = collections.Counter(r["class"] for r in rows)
    n = len(rows)
    o = sum(1 for r in rows if opened(r))
    parts = ", ".join(f"{c} {count[c]}" for c in CLASSES)
    whole = [r for r in rows if r["producer"] != "damaged"]
    w = sum(1 for r in whole if opened(r))
    print(f"undamaged files: {len(whole)}, the filter opens {w} "
          f"({100.0 * w / max(1, len(whole)):.1f}%)")
    print(f"corpus: {n} files, the filter opens {o} ({100.0 * o / n:.1f}%): {parts}")
    return 1 if any(count[c] for c in FALSE_SUCCESS + ("crashed", "timeout")) else 0


if __name__ == "__main__":
    sys.exit(main())
