#!/usr/bin/env python3
"""The smallest address-space limit (ulimit -v, in MiB) at which mirdax still sorts a file.

    python3 bench/address_space.py [--build build] [--size 100] [--budget 10240] [--dir DIR]
                                   [--gen GENERATOR]

Generates a --size MiB input of random lines (generator kind text), then finds by bisection the
smallest RLIMIT_AS, in steps of 1 MiB, at which `mirdax /M=<budget> in out` exits 0 with the
right output: once on one CPU (CPU 0) and once on all the CPUs this script may use. Threads cost
address space of their own (stacks, allocator arenas), so the rule checked is that the run on
every CPU needs at most 1.25 times the one-CPU limit plus 16 MiB.
"""
import argparse
import hashlib
import os
import resource
import shutil
import subprocess
import sys
import tempfile

MIB = 1 << 20


def file_digest(path):
    """A digest of the file's bytes without CR: the line ends mirdax writes need not be the input's."""
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(MIB), b""):
            h.update(block.replace(b"\r", b""))
    return h.hexdigest()


def attempt(cmd, out, cpus, limit_mib, want):
    """True when cmd, limited to limit_mib MiB of address space on cpus, writes the wanted output."""
    def limit():
        os.sched_setaffinity(0, cpus)
        if limit_mib is not None:
            resource.setrlimit(resource.RLIMIT_AS, (limit_mib * MIB, limit_mib * MIB))

    if os.path.exists(out):
        os.remove(out)
    proc = subprocess.run(cmd, preexec_fn=limit, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                          env=dict(os.environ, LC_ALL="C"))
    ok = proc.returncode == 0 and os.path.exists(out) and (want is None or file_digest(out) == want)
    if os.path.exists(out):
        os.remove(out)
    return ok


def smallest(cmd, out, cpus, want):
    """Bisection between a failing and a succeeding limit; returns the smallest succeeding one."""
    hi = 256
    while not attempt(cmd, out, cpus, hi, want):
        hi *= 2
        if hi > 1 << 20:
            sys.exit("mirdax fails even with %d MiB of address space" % hi)
    lo = 0
    while hi - lo > 1:
        mid = (lo + hi) // 2
        if attempt(cmd, out, cpus, mid, want):
            hi = mid
        else:
            lo = mid
    return hi


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build")
    ap.add_argument("--size", type=int, default=100, help="input size in MiB")
    ap.add_argument("--budget", type=int, default=10240, help="mirdax's /M= in KiB")
    ap.add_argument("--dir", default=None, help="work directory (default: a new one under TMPDIR)")
    ap.add_argument("--gen", default=None, help="the data generator (default: BUILD/bench/mirdax_gen)")
    args = ap.parse_args()

    mirdax = os.path.abspath(os.path.join(args.build, "mirdax"))
    gen = os.path.abspath(args.gen or os.path.join(args.build, "bench", "mirdax_gen"))
    for tool in (mirdax, gen):
        if not os.path.exists(tool):
            sys.exit("missing %s: build the project first" % tool)
    work = args.dir or tempfile.mkdtemp(prefix="mirdax-as-")
    os.makedirs(work, exist_ok=True)
    tmp = os.path.join(work, "tmp")
    os.makedirs(tmp, exist_ok=True)
    src = os.path.join(work, "in-text-%d.txt" % args.size)
    out = os.path.join(work, "out.txt")
    if not os.path.exists(src):
        with open(src, "wb") as f:
            subprocess.run([gen, "text", str(args.size), "1"], stdout=f, check=True)
    cmd = [mirdax, "/Q", "/T=" + tmp, "/M=%d" % args.budget, src, out]

    every = sorted(os.sched_getaffinity(0))
    # The right output: the same program without a limit, checked against GNU sort in the C locale.
    subprocess.run(cmd, stdout=subprocess.DEVNULL, check=True, env=dict(os.environ, LC_ALL="C"))
    want = file_digest(out)
    os.remove(out)
    subprocess.run(["sort", "-T", tmp, "-o", out, src], check=True, env=dict(os.environ, LC_ALL="C"))
    if file_digest(out) != want:
        sys.exit("mirdax and GNU sort disagree on %s" % src)
    os.remove(out)

    one = smallest(cmd, out, {every[0]}, want)
    print("one CPU (%d): %d MiB" % (every[0], one), flush=True)
    alls = smallest(cmd, out, set(every), want)
    print("all %d CPUs: %d MiB" % (len(every), alls), flush=True)
    bound = 1.25 * one + 16
    print("all <= 1.25 x one + 16 MiB: %d <= %.1f: %s" % (alls, bound, "pass" if alls <= bound else "FAIL"))
    if not args.dir:
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(0 if alls <= bound else 1)


if __name__ == "__main__":
    main()
