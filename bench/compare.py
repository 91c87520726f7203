#!/usr/bin/env python3
"""Side-by-side benchmark of mirdax and the distribution's sort programs (C locale, same
temporary directory).

Generates its inputs deterministically with the project's generator, runs every case at least
three times per program (rotating which program goes first), checks that the programs agree, and
prints a table of median wall seconds, ratios, peak resident memory against mirdax's budget, and
throughput. The peers are GNU sort (with -S 32M --parallel=1 and at its defaults) and, when
Debian's rust-coreutils is installed, its sort (with -S 32M and at its defaults).

    python3 bench/compare.py [--build build] [--sizes 256,1024] [--big 3072] [--runs 3] [--dir DIR]
                             [--only TEXT|TEXT] [--no-extra] [--disk] [--against BUILD] [--cpus LIST]

With --against BUILD it compares two builds of mirdax instead (this one against the program in
BUILD, say the main before a change): the two run interleaved, a sync before each run, 7 runs
each unless --runs says otherwise, and the table gives both medians and their ratio per case.
--cpus runs every program on those CPUs only (taskset -c LIST), e.g. 0,1 for two cores.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SEP = "\x01"  # not in the data: the peers then see the whole line as field 1, as mirdax counts columns
RUST_SORT = "/usr/lib/cargo/bin/coreutils/sort"
MIB = 1 << 20
DEFAULT_BUDGET = 32 * MIB

# name, generator kind, line end, mirdax options, peer keys, key columns compared (None: whole line)
CASES = [
    ("text LF", "text", "lf", [], [], None),
    ("text CRLF", "text", "crlf", [], [], None),
    ("key /S=11,20", "keyed", "lf", ["/S=11,20"], ["-t", SEP, "-k1.11,1.30"], "11-30"),
    ("numeric /N=1,9-", "numeric", "lf", ["/N=1,9-"], ["-t", SEP, "-k1.1,1.9nr"], "1-9"),
    ("equal keys /S=1,2", "equal", "lf", ["/S=1,2"], ["-t", SEP, "-k1.1,1.2"], "1-2"),
]
# Run at the first size only: whole-line sorts of short, middling and long lines.
LENGTH_CASES = [
    ("8-byte lines", "len8", "lf", [], [], None),
    ("40-byte lines", "len40", "lf", [], [], None),
    ("200-byte lines", "len200", "lf", [], [], None),
]
# Run at the last size only: a budget of 1 GiB.
BUDGET_CASE = ("text LF /M=1048576", "text", "lf", ["/M=1048576"], [], None)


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


def budget_of(options):
    for o in options:
        if o.startswith("/M="):
            return int(o[3:]) * 1024
    return DEFAULT_BUDGET


def disk_write_rate(directory):
    """MB/s of a 2 GiB sequential write with dd, flushed to the disk, in the temporary directory."""
    target = os.path.join(directory, "dd-test")
    start = time.monotonic()
    subprocess.run(["dd", "if=/dev/zero", "of=" + target, "bs=1M", "count=2048", "conv=fdatasync"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    wall = time.monotonic() - start
    os.remove(target)
    return 2048 * 1.048576 / wall


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build")
    ap.add_argument("--sizes", default="256,1024", help="input sizes in MiB")
    ap.add_argument("--big", type=int, default=3072, help="size of the one large whole-line case (0: none)")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--dir", default=None, help="work directory (default: a new one under TMPDIR)")
    ap.add_argument("--only", default="", help="run only cases whose name contains one of these texts (a|b)")
    ap.add_argument("--no-extra", action="store_true", help="leave out the record-length and budget cases")
    ap.add_argument("--disk", action="store_true", help="also measure the disk's write rate with dd")
    ap.add_argument("--against", default=None, help="compare with the mirdax of this build directory")
    ap.add_argument("--cpus", default=None, help="run the programs on these CPUs only (taskset -c)")
    args = ap.parse_args()
    if args.against and args.runs == 3:
        args.runs = 7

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
    rust = os.path.exists(RUST_SORT)
    peers = ["gnu32", "gnu"] + (["rust32", "rust"] if rust else [])
    base = None
    if args.against:
        base = os.path.abspath(os.path.join(args.against, "mirdax"))
        if not os.path.exists(base):
            sys.exit("missing %s: build the other tree first" % base)
        peers = ["base"]
    pin = ["taskset", "-c", args.cpus] if args.cpus else []

    sizes = [int(s) for s in args.sizes.split(",") if s]
    plan = [(c, size) for size in sizes for c in CASES]
    if not args.no_extra:
        plan += [(c, sizes[0]) for c in LENGTH_CASES]
        plan.append((BUDGET_CASE, sizes[-1]))
    if args.big:
        plan.append((CASES[0], args.big))
    plan = [(c, size) for c, size in plan if any(text in c[0] for text in args.only.split("|"))]

    rows = []
    for (name, kind, ending, options, keys, columns), size in plan:
        src = os.path.join(work, "in-%s-%s-%d.txt" % (kind, ending, size))
        if not os.path.exists(src):
            with open(src, "wb") as f:
                subprocess.run([gen, kind, str(size), "1", ending], stdout=f, check=True)
        programs = ["mirdax"] + peers
        outs = {p: os.path.join(work, "out-%s.txt" % p) for p in ["mirdax", "gnu32", "gnu", "rust32", "rust", "base"]}
        cmds = {
            "mirdax": [mirdax, "/Q", "/T=" + tmp] + options + [src, outs["mirdax"]],
            "gnu32": ["sort", "-S", "32M", "--parallel=1", "-T", tmp] + keys + ["-o", outs["gnu32"], src],
            "gnu": ["sort", "-T", tmp] + keys + ["-o", outs["gnu"], src],
            "rust32": [RUST_SORT, "-S", "32M", "-T", tmp] + keys + ["-o", outs["rust32"], src],
            "rust": [RUST_SORT, "-T", tmp] + keys + ["-o", outs["rust"], src],
            "base": [base, "/Q", "/T=" + tmp] + options + [src, outs["base"]],
        }
        cmds = {p: pin + cmds[p] for p in programs}
        times = {p: [] for p in programs}
        rss = {p: 0.0 for p in programs}
        for run in range(args.runs):
            shift = run % len(programs)
            for p in programs[shift:] + programs[:shift]:
                # No program pays for the dirty pages of the one before it.
                os.sync()
                wall, peak = timed(cmds[p], env)
                times[p].append(wall)
                rss[p] = max(rss[p], peak)
        for peer in peers:
            if not agree(outs["mirdax"], outs[peer], columns):
                sys.exit("%s %d MiB: mirdax and %s disagree" % (name, size, peer))
        med = {p: statistics.median(t) for p, t in times.items()}
        rows.append((name, size, med, rss, budget_of(options)))
        for p in programs:
            os.remove(outs[p])
        print("done: %s %d MiB" % (name, size), file=sys.stderr, flush=True)

    if base:
        print("| case | MiB | this build s | other build s | ratio |")
        print("|---|---|---|---|---|")
        for name, size, med, _, _ in rows:
            print("| %s | %d | %.3f | %.3f | %.3f |" % (name, size, med["mirdax"], med["base"],
                                                      med["mirdax"] / med["base"]))
        if not args.dir:
            shutil.rmtree(work, ignore_errors=True)
        return
    if args.disk:
        print("disk: %.0f MB/s sequential write (dd, 2 GiB, fdatasync) in %s" % (disk_write_rate(tmp), tmp))
    labels = {"gnu32": "GNU -S32M", "gnu": "GNU", "rust32": "rust -S32M", "rust": "rust"}
    head = (["case", "MiB", "mirdax s"] + ["%s s" % labels[p] for p in peers] +
            ["ratio -S32M", "ratio best peer", "RSS mirdax", "RSS / budget", "RSS target"] +
            ["RSS %s" % labels[p] for p in peers] + ["mirdax MB/s"])
    print("| " + " | ".join(head) + " |")
    print("|" + "---|" * len(head))
    for name, size, med, rss, budget in rows:
        best = min(med[p] for p in peers)
        target = 1.25 * budget / MIB + 8
        cells = [name, "%d" % size, "%.2f" % med["mirdax"]] + ["%.2f" % med[p] for p in peers]
        cells += ["%.3f" % (med["mirdax"] / med["gnu32"]), "%.3f" % (med["mirdax"] / best),
                  "%.0f MiB" % rss["mirdax"], "%.2f" % (rss["mirdax"] * MIB / budget),
                  "%s (%.0f MiB)" % ("met" if rss["mirdax"] <= target else "MISSED", target)]
        cells += ["%.0f MiB" % rss[p] for p in peers] + ["%.0f" % (size * 1.048576 / med["mirdax"])]
        print("| " + " | ".join(cells) + " |")
    if not args.dir:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
