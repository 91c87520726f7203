#!/usr/bin/env python3
"""Side-by-side benchmark of mirdax and GNU sort (C locale, same temporary directory).

Generates its inputs deterministically with the project's generator, runs every case at least
three times per program (alternating the programs), checks that the programs agree, and prints
a table of median wall seconds, ratios, peak resident memory and throughput.

    python3 bench/compare.py [--build build] [--sizes 256,1024] [--big 3072] [--runs 3] [--dir DIR]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SEP = "\x01"  # not in the data: GNU sort then sees the whole line as field 1, as mirdax counts columns

# name, generator kind, line end, mirdax fields, GNU sort keys, key columns compared (None: whole line)
CASES = [
    ("text LF", "text", "lf", [], [], None),
    ("text CRLF", "text", "crlf", [], [], None),
    ("key /S=11,20", "keyed", "lf", ["/S=11,20"], ["-t", SEP, "-k1.11,1.30"], "11-30"),
    ("numeric /N=1,9-", "numeric", "lf", ["/N=1,9-"], ["-t", SEP, "-k1.1,1.9nr"], "1-9"),
    ("equal keys /S=1,2", "equal", "lf", ["/S=1,2"], ["-t", SEP, "-k1.1,1.2"], "1-2"),
]


def timed(cmd, env):
    """Runs cmd; returns (wall seconds, peak RSS in MiB)."""
    start = time.monotonic()
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    err = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("command failed: %s\n%s" % (" ".join(cmd), err))
    return wall, usage.ru_maxrss / 1024.0


def normalised(path, columns):
    """A pipeline that prints the file's lines without CR, or only the key columns."""
    cut = "| cut -c%s" % columns if columns else ""
    return "tr -d '\\r' < '%s' %s" % (path, cut)


def agree(a, b, columns):
    cmd = "cmp -s <(%s) <(%s)" % (normalised(a, columns), normalised(b, columns))
    return subprocess.run(["bash", "-c", cmd]).returncode == 0


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build")
    ap.add_argument("--sizes", default="256,1024", help="input sizes in MiB")
    ap.add_argument("--big", type=int, default=3072, help="size of the one large whole-line case (0: none)")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--dir", default=None, help="work directory (default: a new one under TMPDIR)")
    ap.add_argument("--only", default="", help="run only cases whose name contains this text")
    args = ap.parse_args()

    mirdax = os.path.abspath(os.path.join(args.build, "mirdax"))
    gen = os.path.abspath(os.path.join(args.build, "bench", "mirdax_gen"))
    for tool in (mirdax, gen):
        if not os.path.exists(tool):
            sys.exit("missing %s: build the project first" % tool)
    work = args.dir or tempfile.mkdtemp(prefix="mirdax-bench-")
    os.makedirs(work, exist_ok=True)
    tmp = os.path.join(work, "tmp")
    os.makedirs(tmp, exist_ok=True)
    env = dict(os.environ, LC_ALL="C")

    plan = [(c, size) for size in [int(s) for s in args.sizes.split(",") if s] for c in CASES]
    if args.big:
        plan.append((CASES[0], args.big))
    plan = [(c, size) for c, size in plan if args.only in c[0]]

    rows = []
    for (name, kind, ending, fields, keys, columns), size in plan:
        src = os.path.join(work, "in-%s-%s-%d.txt" % (kind, ending, size))
        if not os.path.exists(src):
            with open(src, "wb") as f:
                subprocess.run([gen, kind, str(size), "1", ending], stdout=f, check=True)
        outs = {p: os.path.join(work, "out-%s.txt" % p) for p in ("mirdax", "gnu32", "gnu")}
        cmds = {
            "mirdax": [mirdax, "/Q", "/T=" + tmp] + fields + [src, outs["mirdax"]],
            "gnu32": ["sort", "-S", "32M", "--parallel=1", "-T", tmp] + keys + ["-o", outs["gnu32"], src],
            "gnu": ["sort", "-T", tmp] + keys + ["-o", outs["gnu"], src],
        }
        order = list(cmds)
        times = {p: [] for p in cmds}
        rss = {p: 0.0 for p in cmds}
        for run in range(args.runs):
            for p in order[run % 3:] + order[:run % 3]:
                wall, peak = timed(cmds[p], env)
                times[p].append(wall)
                rss[p] = max(rss[p], peak)
        for peer in ("gnu32", "gnu"):
            if not agree(outs["mirdax"], outs[peer], columns):
                sys.exit("%s %d MiB: mirdax and %s disagree" % (name, size, peer))
        med = {p: statistics.median(t) for p, t in times.items()}
        rows.append((name, size, med["mirdax"], med["gnu32"], med["gnu"], rss["mirdax"], rss["gnu32"], rss["gnu"],
                     size / med["mirdax"]))
        for path in outs.values():
            os.remove(path)
        print("done: %s %d MiB" % (name, size), file=sys.stderr, flush=True)

    head = ("case", "MiB", "mirdax s", "GNU -S32M s", "GNU s", "ratio -S32M", "ratio GNU",
            "RSS mirdax", "RSS -S32M", "RSS GNU", "mirdax MB/s")
    print("| " + " | ".join(head) + " |")
    print("|" + "---|" * len(head))
    for name, size, m, g32, g, rm, r32, rg, mbs in rows:
        print("| %s | %d | %.2f | %.2f | %.2f | %.3f | %.3f | %.0f MiB | %.0f MiB | %.0f MiB | %.0f |"
              % (name, size, m, g32, g, m / g32, m / g, rm, r32, rg, mbs * 1.048576))
    if not args.dir:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
