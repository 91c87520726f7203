#!/usr/bin/env python3
"""Peak resident memory of mirdax against its bound, at several record lengths.

    python3 bench/peak_memory.py [--build build] [--size 128] [--lengths 1,4,16,text,1000,10000]
                                 [--budget KIB] [--cpus LIST] [--dir DIR] [--against BUILD ...]

Generates a --size MiB input of CR LF lines per length (lenN: N bytes on average; text: 20-150
bytes), sorts each with /M=<budget> (the default budget when not given) and prints the peak
resident set in MiB of each build beside the bound of 1.25 budgets and 8 MiB. With --cpus every
run is pinned to those CPUs (taskset -c LIST).
"""
import argparse
import os
import resource
import shutil
import subprocess
import sys
import tempfile

MIB = 1 << 20
DEFAULT_BUDGET = 32 * MIB


def peak(cmd):
    """The peak RSS of one run of cmd, in MiB, read from its own usage (run alone at a time)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    proc = subprocess.run(cmd, stdout=subprocess.DEVNULL, env=dict(os.environ, LC_ALL="C"))
    if proc.returncode != 0:
        sys.exit("failed: %s" % " ".join(cmd))
    after = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    if after <= before:
        return None  # hidden behind an earlier, larger peak: run one build per process
    return after / 1024.0


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build")
    ap.add_argument("--size", type=int, default=128)
    ap.add_argument("--lengths", default="1,4,16,text,1000,10000")
    ap.add_argument("--budget", type=int, default=None, help="/M= in KiB")
    ap.add_argument("--cpus", default=None)
    ap.add_argument("--dir", default=None)
    ap.add_argument("--against", nargs="*", default=[])
    ap.add_argument("--one", nargs=3, metavar=("MIRDAX", "INPUT", "TMP"), help=argparse.SUPPRESS)
    args = ap.parse_args()

    if args.one:
        # One run in a process of its own, so that ru_maxrss of the children is this run's alone.
        mirdax, src, tmp = args.one
        out = os.path.join(tmp, "..", "out.txt")
        opts = ["/M=%d" % args.budget] if args.budget else []
        pin = ["taskset", "-c", args.cpus] if args.cpus else []
        print("%.1f" % peak(pin + [mirdax, "/Q", "/T=" + tmp + os.sep] + opts + [src, out]))
        os.remove(out)
        return

    builds = [args.build] + args.against
    gen = os.path.abspath(os.path.join(args.build, "bench", "mirdax_gen"))
    work = args.dir or tempfile.mkdtemp(prefix="mirdax-rss-")
    tmp = os.path.join(work, "tmp")
    os.makedirs(tmp, exist_ok=True)
    budget = args.budget * 1024 if args.budget else DEFAULT_BUDGET
    bound = 1.25 * budget / MIB + 8
    print("%-8s %s   bound %.1f MiB" % ("length", "  ".join("%10s" % os.path.basename(os.path.abspath(b)) if
                                                          os.path.basename(b) != "build" else
                                                          "%10s" % os.path.basename(os.path.dirname(os.path.abspath(b)))
                                                          for b in builds), bound))
    for length in args.lengths.split(","):
        kind = "text" if length == "text" else "len" + length
        src = os.path.join(work, "in-%s-%d.txt" % (kind, args.size))
        if not os.path.exists(src):
            with open(src, "wb") as f:
                subprocess.run([gen, kind, str(args.size), "1", "crlf"], stdout=f, check=True)
        cells = []
        for b in builds:
            cmd = [sys.executable, os.path.abspath(__file__), "--one", os.path.abspath(os.path.join(b, "mirdax")), src, tmp]
            if args.budget:
                cmd[2:2] = ["--budget", str(args.budget)]
            if args.cpus:
                cmd[2:2] = ["--cpus", args.cpus]
            rss = float(subprocess.run(cmd, stdout=subprocess.PIPE, check=True).stdout)
            cells.append("%10s" % ("%.1f%s" % (rss, "" if rss <= bound else "!")))
        print("%-8s %s" % (length, "  ".join(cells)), flush=True)
    if not args.dir:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
