#!/usr/bin/env python3
"""Side-by-side benchmark of mirdax and the distribution's sort programs (C locale, same
temporary directory).

Generates its inputs deterministically with the project's generator, runs every case at least
three times per program (rotating which program goes first, a sync before each run), checks that
the programs agree, and prints a table of median wall seconds, each with the median user + system
CPU seconds of the same program beside it in brackets ("2.11 (5.30)"), ratios, peak resident
memory against mirdax's budget, and throughput. The peers are GNU sort (with -S 32M --parallel=1
and at its defaults) and, when Debian's rust-coreutils is installed, its sort (with -S 32M and at
its defaults).

    python3 bench/compare.py [--build build] [--sizes 256,1024] [--big 3072] [--runs 3] [--dir DIR]
                             [--only TEXT|TEXT] [--no-extra] [--disk] [--cpus LIST]
                             [--against [LABEL=]BUILD ...] [--no-peers] [--rust PATH]
    python3 bench/compare.py --table [--table-sizes 256,1024,3072] [--two 0,1] [--cpus LIST]
                             [--against [LABEL=]BUILD ...]

With --against it compares this build with the mirdax of one or more other build directories
(say the main before a change), each a column of its own beside GNU sort with -S 32M
--parallel=1, GNU sort and rust-coreutils' sort at their defaults (--no-peers leaves those out):
all run interleaved in one loop per case, 7 runs each unless --runs says otherwise, and the table
gives every median and the ratio of this build to each other column, in wall and in CPU seconds.
LABEL=BUILD names a column; without a label it is named after BUILD (its parent's name when
BUILD is a directory "build"). --cpus runs every program on those CPUs only (taskset -c LIST),
e.g. 0,1 for two cores.

--table measures a fixed set of whole-line sorts of random CR LF lines of 20-150 bytes: at the
first of --table-sizes with the default budget; at the second with the default budget beside cp
of the input, on two cores (taskset -c 0,1, or the CPUs of --two) and in one run (/M=2097152)
beside cp; at the first from standard input to standard output through real pipes (cat IN |
mirdax /Q - - | cat > OUT, the wall time until all three end, the CPU seconds mirdax's own)
beside the same build's file-to-file sort; and at the third (0: left out) with the default
budget. It prints one table of seconds (CPU seconds in brackets) and of the ratios this build is
judged by: to GNU on one thread, to the fastest peer at its defaults, to each other build in wall
and in CPU seconds, and for every build in column order all cores to two cores, to cp (both cp
rows) and stream to file.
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
# Where Debian's rust-coreutils puts its sort; the multi-call binary takes the tool's name first.
RUST_CANDIDATES = [["/usr/lib/cargo/bin/coreutils/sort"], ["/usr/bin/coreutils", "sort"]]
MIB = 1 << 20
DEFAULT_BUDGET = 32 * MIB
ONE_RUN_BUDGET_KIB = 2097152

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

PEER_LABELS = {"gnu32": "GNU -S32M --parallel=1", "gnu": "GNU", "rust32": "rust -S32M", "rust": "rust"}


class Prog:
    """One program of a case: its command, where its standard streams go, and which file it writes."""

    def __init__(self, key, cmd, out, stdin=None, stdout=None, check=True, optional=False, options=(),
                 pipes=False, pre=()):
        self.key, self.cmd, self.out = key, cmd, out
        self.stdin, self.stdout = stdin, stdout
        self.pipes = pipes        # stdin and stdout reach it through cat, both ends real pipes
        self.pre = list(pre)      # what the cats run under (taskset), as the program does
        self.check = check        # its output must hold the same lines as the reference's
        self.optional = optional  # a failure shows as n/a instead of ending the benchmark
        self.options = list(options)


def timed(prog, env):
    """Runs prog; returns (wall seconds, peak RSS in MiB, user + system CPU seconds), or None when
    an optional one failed. A program fed through pipes runs as `cat IN | PROG | cat > OUT`, the
    wall time until all three have ended; its RSS and CPU seconds are its own, not the cats'."""
    fin = open(prog.stdin, "rb") if prog.stdin and not prog.pipes else subprocess.DEVNULL
    fout = open(prog.stdout, "wb") if prog.stdout else subprocess.DEVNULL
    feeders = []
    try:
        start = time.monotonic()
        if prog.pipes:
            feed = subprocess.Popen(prog.pre + ["cat", prog.stdin], stdout=subprocess.PIPE, env=env)
            proc = subprocess.Popen(prog.cmd, stdin=feed.stdout, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    env=env)
            feed.stdout.close()  # no copy left here: a program that stops reading ends cat's writes
            drain = subprocess.Popen(prog.pre + ["cat"], stdin=proc.stdout, stdout=fout, env=env)
            proc.stdout.close()  # likewise: the drain sees the end when the program closes its output
            feeders = [feed, drain]
        else:
            proc = subprocess.Popen(prog.cmd, stdin=fin, stdout=fout, stderr=subprocess.PIPE, env=env)
        err = proc.stderr.read().decode(errors="replace")
        _, status, usage = os.wait4(proc.pid, 0)
        others = [os.waitstatus_to_exitcode(os.wait4(f.pid, 0)[1]) for f in feeders]
        wall = time.monotonic() - start
        proc.stderr.close()
        for p in [proc] + feeders:
            p.returncode = 0  # reaped above: Popen must not wait for it again
    finally:
        for f in (fin, fout):
            if f is not subprocess.DEVNULL:
                f.close()
    failed = os.waitstatus_to_exitcode(status) != 0 or any(others)
    if failed:
        if prog.optional:
            return None
        sys.exit("command failed: %s\n%s" % (" ".join(prog.cmd), err))
    return wall, usage.ru_maxrss / 1024.0, usage.ru_utime + usage.ru_stime


def normalised(path, columns):
    """A pipeline that prints the file's lines without CR, or only the key columns."""
    cut = "| cut -c%s" % columns if columns else ""
    return "tr -d '\\r' < '%s' %s" % (path, cut)


def digest(path, columns):
    """A digest of the file's lines as normalised() prints them."""
    cmd = "set -o pipefail; %s | sha256sum" % normalised(path, columns)
    res = subprocess.run(["bash", "-c", cmd], stdout=subprocess.PIPE, check=True)
    return res.stdout.split()[0].decode()


def budget_of(options):
    for o in options:
        if o.startswith("/M="):
            return int(o[3:]) * 1024
    return DEFAULT_BUDGET


def rss_target(budget):
    return 1.25 * budget / MIB + 8


def disk_write_rate(directory):
    """MB/s of a 2 GiB sequential write with dd, flushed to the disk, in the temporary directory."""
    target = os.path.join(directory, "dd-test")
    start = time.monotonic()
    subprocess.run(["dd", "if=/dev/zero", "of=" + target, "bs=1M", "count=2048", "conv=fdatasync"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    wall = time.monotonic() - start
    os.remove(target)
    return 2048 * 1.048576 / wall


def find_rust(given):
    if given:
        return given.split()
    for cand in RUST_CANDIDATES:
        if os.path.exists(cand[0]):
            return cand
    return None


def parse_builds(args):
    """[(label, mirdax path)] from LABEL=DIR or DIR arguments."""
    builds = []
    for arg in args:
        label, sep, directory = arg.partition("=")
        if not sep:
            directory = arg
            path = os.path.abspath(directory)
            label = os.path.basename(path)
            if label == "build":
                label = os.path.basename(os.path.dirname(path))
        mirdax = os.path.abspath(os.path.join(directory, "mirdax"))
        if not os.path.exists(mirdax):
            sys.exit("missing %s: build the other tree first" % mirdax)
        taken = {b[0] for b in builds} | {"this"}
        unique, n = label, 2
        while unique in taken:
            unique, n = "%s%d" % (label, n), n + 1
        builds.append((unique, mirdax))
    return builds


def measure(progs, runs, env, columns, what):
    """Runs the programs in turn, runs times; returns the medians of wall and of user + system CPU
    seconds, and the peak RSS, by key (None: failed)."""
    times = {p.key: [] for p in progs}
    cpus = {p.key: [] for p in progs}
    rss = {p.key: 0.0 for p in progs}
    failed = set()
    sums = {}
    for run in range(runs):
        shift = run % len(progs)
        for p in progs[shift:] + progs[:shift]:
            if p.key in failed:
                continue
            # No program pays for the dirty pages of the one before it.
            os.sync()
            got = timed(p, env)
            if got is None:
                failed.add(p.key)
                print("%s: %s failed, shown as n/a" % (what, p.key), file=sys.stderr)
            else:
                times[p.key].append(got[0])
                cpus[p.key].append(got[2])
                rss[p.key] = max(rss[p.key], got[1])
                if p.key not in sums and p.check:
                    sums[p.key] = digest(p.out, columns)
            if os.path.exists(p.out):
                os.remove(p.out)
    checked = [p.key for p in progs if p.key in sums]
    for key in checked[1:]:
        if sums[key] != sums[checked[0]]:
            sys.exit("%s: %s and %s disagree" % (what, checked[0], key))
    med = {k: (statistics.median(t) if t else None) for k, t in times.items()}
    cpu = {k: (statistics.median(t) if t else None) for k, t in cpus.items()}
    return med, cpu, rss


def generate(gen, work, kind, ending, size):
    src = os.path.join(work, "in-%s-%s-%d.txt" % (kind, ending, size))
    if not os.path.exists(src):
        with open(src, "wb") as f:
            subprocess.run([gen, kind, str(size), "1", ending], stdout=f, check=True)
    return src


def secs(v):
    return "n/a" if v is None else "%.2f" % v


def wall_cpu(med, cpu, key):
    """A time cell: median wall seconds, and in brackets the median user + system CPU seconds."""
    if key not in med:
        return ""
    return "n/a" if med[key] is None else "%.2f (%.2f)" % (med[key], cpu[key])


def ratio(a, b):
    return "n/a" if a is None or b is None or b == 0 else "%.3f" % (a / b)


def print_table(head, rows):
    print("| " + " | ".join(head) + " |")
    print("|" + "---|" * len(head))
    for cells in rows:
        print("| " + " | ".join(cells) + " |")


def mirdax_cmd(binary, tmp, options, src, out):
    return [binary, "/Q", "/T=" + tmp] + options + [src, out]


def peer_cmd(key, rust, tmp, keys, src, out):
    return {
        "gnu32": lambda: ["sort", "-S", "32M", "--parallel=1", "-T", tmp] + keys + ["-o", out, src],
        "gnu": lambda: ["sort", "-T", tmp] + keys + ["-o", out, src],
        "rust32": lambda: rust + ["-S", "32M", "-T", tmp] + keys + ["-o", out, src],
        "rust": lambda: rust + ["-T", tmp] + keys + ["-o", out, src],
    }[key]()


def size_name(size):
    return "%d GiB" % (size // 1024) if size % 1024 == 0 else "%d MiB" % size


def run_table(args, ctx):
    """The fixed set of CR LF whole-line cases and their one table."""
    mirdax, builds, gen, work, tmp, env, rust, pin = ctx
    small, large, huge = ([int(s) for s in args.table_sizes.split(",")] + [0, 0, 0])[:3]
    every = [("this", mirdax)] + builds
    peers_all = ["gnu32", "gnu"] + (["rust"] if rust else [])
    peers_def = ["gnu"] + (["rust"] if rust else [])

    def file_progs(src, options, cpus, suffix=""):
        pre = ["taskset", "-c", cpus] if cpus else pin
        return [Prog(label + suffix, pre + mirdax_cmd(b, tmp, options, src, os.path.join(work, "out-%s%s" % (label, suffix))),
                     os.path.join(work, "out-%s%s" % (label, suffix)), options=options) for label, b in every]

    def peer_progs(src, keys_, cpus):
        pre = ["taskset", "-c", cpus] if cpus else pin
        return [Prog(k, pre + peer_cmd(k, rust, tmp, [], src, os.path.join(work, "out-" + k)),
                     os.path.join(work, "out-" + k)) for k in keys_]

    cp_out = os.path.join(work, "out-cp")

    def cp_prog(src):
        return [Prog("cp", pin + ["cp", src, cp_out], cp_out, check=False)]

    cases = []  # (name, size, kind of row, progs builder)
    if small:
        cases.append(("%s, default budget" % size_name(small), small, "plain",
                      lambda s: file_progs(s, [], None) + peer_progs(s, peers_all, None)))
    if large:
        cases.append(("%s, default budget beside cp" % size_name(large), large, "plain",
                      lambda s: file_progs(s, [], None) + peer_progs(s, peers_all, None) + cp_prog(s)))
        cases.append(("%s, 2 cores (taskset -c %s)" % (size_name(large), args.two), large, "cores",
                      lambda s: file_progs(s, [], args.two) + peer_progs(s, peers_def, args.two)))
        cases.append(("%s in one run (/M=%d) beside cp" % (size_name(large), ONE_RUN_BUDGET_KIB), large, "onerun",
                      lambda s: file_progs(s, ["/M=%d" % ONE_RUN_BUDGET_KIB], None) + cp_prog(s)))
    if small:
        def stream_progs(s):
            progs = []
            for label, b in every:
                out = os.path.join(work, "out-%s-stream" % label)
                progs.append(Prog(label + "-stream", pin + [b, "/Q", "/T=" + tmp, "-", "-"], out,
                                  stdin=s, stdout=out, optional=True, pipes=True, pre=pin))
            return progs + file_progs(s, [], None, "-file")
        cases.append(("%s - - between pipes (cat in, cat > out)" % size_name(small), small, "stream",
                      stream_progs))
    if huge:
        cases.append(("%s, default budget" % size_name(huge), huge, "plain",
                      lambda s: file_progs(s, [], None) + peer_progs(s, peers_all, None)))
    cases = [c for c in cases if any(text in c[0] for text in args.only.split("|"))]

    results = []
    for name, size, row_kind, builder in cases:
        src = generate(gen, work, "text", "crlf", size)
        progs = builder(src)
        med, cpu, rss = measure(progs, args.runs, env, None, name)
        results.append((name, size, row_kind, med, cpu, rss, progs))
        print("done: %s" % name, file=sys.stderr, flush=True)

    # The all-cores time of a build for the 2-core ratio: the default-budget case at the same size.
    all_cores = {}
    for name, size, row_kind, med, _, _, _ in results:
        if row_kind == "plain" and size == large:
            all_cores = med
    labels = [label for label, _ in every]
    order = " / ".join(labels)
    head = (["case"] + ["%s s (CPU s)" % l for l in labels] + ["%s s (CPU s)" % PEER_LABELS[k] for k in peers_all] +
            ["cp s (CPU s)"] + ["this/GNU 1 thread", "this/fastest peer at defaults"] +
            ["this/%s" % l for l in labels[1:]] + ["CPU this/%s" % l for l in labels[1:]] +
            ["all/2 cores (%s)" % order, "to cp (%s)" % order, "stream/file (%s)" % order, "RSS this (target)"])
    rows = []
    for name, size, row_kind, med, cpu, rss, progs in results:
        suffix = "-stream" if row_kind == "stream" else ""
        this = med.get("this" + suffix)
        cells = [name] + [wall_cpu(med, cpu, l + suffix) for l in labels]
        cells += [wall_cpu(med, cpu, k) for k in peers_all]
        cells.append(wall_cpu(med, cpu, "cp"))
        cells.append(ratio(this, med["gnu32"]) if "gnu32" in med else "")
        defaults = [med[k] for k in peers_def if med.get(k) is not None]
        cells.append(ratio(this, min(defaults)) if defaults else "")
        cells += [ratio(this, med.get(l + suffix)) for l in labels[1:]]
        cells += [ratio(cpu.get("this" + suffix), cpu.get(l + suffix)) for l in labels[1:]]
        cells.append(" / ".join(ratio(all_cores.get(l), med.get(l)) for l in labels) if row_kind == "cores" else "")
        cells.append(" / ".join(ratio(med.get(l), med["cp"]) for l in labels) if "cp" in med else "")
        cells.append(" / ".join("%s (file %s s)" % (ratio(med.get(l + "-stream"), med.get(l + "-file")),
                                                 wall_cpu(med, cpu, l + "-file")) for l in labels)
                     if row_kind == "stream" else "")
        key = "this" + suffix
        budget = budget_of(progs[0].options)
        cells.append("%.0f MiB (%s %.0f MiB)" % (rss[key], "met" if rss[key] <= rss_target(budget) else "MISSED",
                                                rss_target(budget)))
        rows.append(cells)
    print_table(head, rows)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build")
    ap.add_argument("--sizes", default="256,1024", help="input sizes in MiB")
    ap.add_argument("--big", type=int, default=3072, help="size of the one large whole-line case (0: none)")
    ap.add_argument("--runs", type=int, default=None, help="runs per program (default 3, 7 with --against)")
    ap.add_argument("--dir", default=None, help="work directory (default: a new one under TMPDIR)")
    ap.add_argument("--only", default="", help="run only cases whose name contains one of these texts (a|b)")
    ap.add_argument("--no-extra", action="store_true", help="leave out the record-length and budget cases")
    ap.add_argument("--disk", action="store_true", help="also measure the disk's write rate with dd")
    ap.add_argument("--against", nargs="+", default=[], metavar="[LABEL=]BUILD",
                    help="compare with the mirdax of these build directories")
    ap.add_argument("--no-peers", action="store_true", help="with --against: leave out GNU and rust sort")
    ap.add_argument("--cpus", default=None, help="run the programs on these CPUs only (taskset -c)")
    ap.add_argument("--rust", default=None, help="rust-coreutils' sort command (default: looked for)")
    ap.add_argument("--table", action="store_true", help="the fixed set of CR LF cases, one table")
    ap.add_argument("--table-sizes", default="256,1024,3072",
                    help="with --table: the small, large and huge sizes in MiB (0: leave out)")
    ap.add_argument("--two", default="0,1", help="with --table: the CPUs of the two-core row (taskset -c)")
    args = ap.parse_args()
    if args.runs is None:
        args.runs = 7 if args.against and not args.table else 3

    mirdax = os.path.abspath(os.path.join(args.build, "mirdax"))
    gen = os.path.abspath(os.path.join(args.build, "bench", "mirdax_gen"))
    for tool in (mirdax, gen):
        if not os.path.exists(tool):
            sys.exit("missing %s: build the project first" % tool)
    builds = parse_builds(args.against)
    work = args.dir or tempfile.mkdtemp(prefix="mirdax-bench-")
    os.makedirs(work, exist_ok=True)
    tmp = os.path.join(work, "tmp")
    os.makedirs(tmp, exist_ok=True)
    env = dict(os.environ, LC_ALL="C")
    rust = find_rust(args.rust)
    pin = ["taskset", "-c", args.cpus] if args.cpus else []
    if args.disk:
        print("disk: %.0f MB/s sequential write (dd, 2 GiB, fdatasync) in %s" % (disk_write_rate(tmp), tmp))

    if args.table:
        run_table(args, (mirdax, builds, gen, work, tmp, env, rust, pin))
        if not args.dir:
            shutil.rmtree(work, ignore_errors=True)
        return

    if builds:
        peers = [] if args.no_peers else ["gnu32", "gnu"] + (["rust"] if rust else [])
    else:
        peers = ["gnu32", "gnu"] + (["rust32", "rust"] if rust else [])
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
        src = generate(gen, work, kind, ending, size)
        out = lambda key: os.path.join(work, "out-%s.txt" % key)
        progs = [Prog("mirdax", pin + mirdax_cmd(mirdax, tmp, options, src, out("mirdax")), out("mirdax"))]
        progs += [Prog("b:" + label, pin + mirdax_cmd(b, tmp, options, src, out("b-" + label)), out("b-" + label))
                  for label, b in builds]
        progs += [Prog(k, pin + peer_cmd(k, rust, tmp, keys, src, out(k)), out(k)) for k in peers]
        med, cpu, rss = measure(progs, args.runs, env, columns, "%s %d MiB" % (name, size))
        rows.append((name, size, med, cpu, rss, budget_of(options)))
        print("done: %s %d MiB" % (name, size), file=sys.stderr, flush=True)

    if builds:
        others = ["b:" + label for label, _ in builds] + peers
        names = {("b:" + label): label for label, _ in builds}
        names.update(PEER_LABELS)
        head = (["case", "MiB", "this s (CPU s)"] + ["%s s (CPU s)" % names[k] for k in others] +
                ["this/%s" % names[k] for k in others] + (["this/fastest peer"] if peers else []) +
                ["CPU this/%s" % names["b:" + label] for label, _ in builds] + ["RSS this", "RSS target"])
        table = []
        for name, size, med, cpu, rss, budget in rows:
            cells = [name, "%d" % size, wall_cpu(med, cpu, "mirdax")] + [wall_cpu(med, cpu, k) for k in others]
            cells += [ratio(med["mirdax"], med[k]) for k in others]
            if peers:
                cells.append(ratio(med["mirdax"], min(med[p] for p in peers)))
            cells += [ratio(cpu["mirdax"], cpu["b:" + label]) for label, _ in builds]
            target = rss_target(budget)
            cells += ["%.0f MiB" % rss["mirdax"],
                      "%s (%.0f MiB)" % ("met" if rss["mirdax"] <= target else "MISSED", target)]
            table.append(cells)
        print_table(head, table)
        if not args.dir:
            shutil.rmtree(work, ignore_errors=True)
        return
    head = (["case", "MiB", "mirdax s (CPU s)"] + ["%s s (CPU s)" % PEER_LABELS[p] for p in peers] +
            ["ratio -S32M", "ratio best peer", "RSS mirdax", "RSS / budget", "RSS target"] +
            ["RSS %s" % PEER_LABELS[p] for p in peers] + ["mirdax MB/s"])
    table = []
    for name, size, med, cpu, rss, budget in rows:
        best = min(med[p] for p in peers)
        target = rss_target(budget)
        cells = [name, "%d" % size, wall_cpu(med, cpu, "mirdax")] + [wall_cpu(med, cpu, p) for p in peers]
        cells += ["%.3f" % (med["mirdax"] / med["gnu32"]), "%.3f" % (med["mirdax"] / best),
                  "%.0f MiB" % rss["mirdax"], "%.2f" % (rss["mirdax"] * MIB / budget),
                  "%s (%.0f MiB)" % ("met" if rss["mirdax"] <= target else "MISSED", target)]
        cells += ["%.0f MiB" % rss[p] for p in peers] + ["%.0f" % (size * 1.048576 / med["mirdax"])]
        table.append(cells)
    print_table(head, table)
    if not args.dir:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
