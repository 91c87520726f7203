#!/usr/bin/env python3
"""The phases of one sort, timed by its progress lines as they arrive.

    python3 bench/phases.py [--build build] [--runs 5] [--cpus LIST] [MIRDAX OPTION ...] INPUT OUTPUT

Runs mirdax (the build's, or --mirdax PATH) --runs times, reads its standard output line by line
and notes when each line came, then prints the median of: the reading (from "Reading..." to the
"Begin ... merging" line), from the reading's end to the last group's line, the last group (its
line to the count of records written), and the whole run. With --cpus every run is pinned to
those CPUs (taskset -c LIST).
"""
import argparse
import os
import statistics
import subprocess
import sys
import time


def one_run(cmd):
    start = time.monotonic()
    seen = []
    with subprocess.Popen(cmd, stdout=subprocess.PIPE, env=dict(os.environ, LC_ALL="C")) as proc:
        for raw in proc.stdout:
            seen.append((time.monotonic() - start, raw.decode(errors="replace").rstrip()))
    if proc.returncode != 0:
        sys.exit("failed: %s" % " ".join(cmd))
    whole = time.monotonic() - start

    def at(prefix, last=False):
        hits = [t for t, text in seen if text.startswith(prefix)]
        if not hits:
            sys.exit("no line %r" % prefix)
        return hits[-1] if last else hits[0]

    reading = at("Reading...")
    begin = at("Begin ")
    last_group = at("Merging files", last=True) if any(t.startswith("Merging files") for _, t in seen) else begin
    written = at("", last=True)
    return begin - reading, last_group - begin, written - last_group, whole


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build")
    ap.add_argument("--mirdax", default=None)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--cpus", default=None)
    ap.add_argument("args", nargs=argparse.REMAINDER)
    args = ap.parse_args()
    mirdax = os.path.abspath(args.mirdax or os.path.join(args.build, "mirdax"))
    cmd = (["taskset", "-c", args.cpus] if args.cpus else []) + [mirdax] + args.args
    runs = [one_run(cmd) for _ in range(args.runs)]
    names = ("reading", "reading's end to last group", "last group", "whole")
    for k, name in enumerate(names):
        print("%-28s %6.2f s  (%s)" % (name, statistics.median(r[k] for r in runs),
                                        " ".join("%.2f" % r[k] for r in runs)))


if __name__ == "__main__":
    main()
