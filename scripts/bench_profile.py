#!/usr/bin/env python3
"""Sorts a flat perf profile (perf report --no-children --sort dso,symbol
--stdio) into what the time goes to, then lists the heaviest symbols.

    bench_profile.py REPORT.txt
"""
import collections
import re
import sys

# First match wins.
CATEGORIES = [
    ("malloc and free", r"malloc|free|calloc|realloc|_int_|unlink_chunk|consolidate|operator new|operator delete"),
    ("DER headers (the cursor)", r"DerCursor|ASN1_get_object|asn1_get"),
    ("memcmp (identifiers against the tables)", r"memcmp|bcmp|oid_"),
    ("memcpy and memset", r"memmove|memcpy|memset"),
    ("times", r"time"),
    ("records and their copies", r"buffer_|_copy|_dup"),
]


def main(path):
    rows = []
    for line in open(path, encoding="utf-8", errors="replace"):
        m = re.match(r"\s+([\d.]+)%\s+(\S+)\s+\[\.\]\s+(.*?)\s*$", line)
        if m:
            rows.append((float(m.group(1)), m.group(2), m.group(3)))
    total = sum(r[0] for r in rows) or 1.0
    by = collections.Counter()
    for share, dso, sym in rows:
        for name, rx in CATEGORIES:
            if re.search(rx, sym):
                by[name] += share
                break
        else:
            by["the classes' own code" if dso.startswith("peers_bench") else "other code in " + dso] += share
    print("where the time goes (share of samples):")
    for name, share in by.most_common():
        print("  %5.1f%%  %s" % (share * 100 / total, name))
    print("heaviest symbols:")
    for share, dso, sym in sorted(rows, reverse=True)[:20]:
        print("  %5.1f%%  %-14s %s" % (share * 100 / total, dso, sym[:90]))


if __name__ == "__main__":
    main(sys.argv[1])
