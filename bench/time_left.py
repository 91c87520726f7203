#!/usr/bin/env python3
"""How true the status line's time left is: runs mirdax on a pseudo-terminal for a few cascade
shapes and, for each phase (the reading, the merging), compares the time left it showed when the
phase had come 10 %, 50 % and 90 % of its way with the time the phase then really took.

    python3 bench/time_left.py [--build build] [--size 1536] [--cpus 0,1] [--dir DIR]
                               [--shape "/M=1024 /W=2" ...] [--program PATH]

The input is the generator's random text (build/bench/mirdax_gen text SIZE 1), written once into
DIR (default: a temporary directory beside the system's). Each shape is run once, on the CPUs
of --cpus (taskset -c) when given; the table gives, per shape, phase and share, the time left
shown (whole seconds, as the line rounds up), the time really left, and their ratio. A phase
whose share never showed an estimate there gives a dash. --program runs another mirdax (say the
build before a change) on the same input.
"""
import argparse
import os
import pty
import re
import shlex
import subprocess
import sys
import tempfile
import time

SHARE = re.compile(r"\[(\d+) %(?:, (?!about)[^,\]]+)?(?:, about (\d+):(\d\d) left)?\]")


def run_on_terminal(command, cwd):
    """Every piece the terminal received between carriage returns and line feeds, with the time
    it arrived."""
    master, slave = pty.openpty()
    import fcntl
    import struct
    import termios
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 200, 0, 0))
    start = time.monotonic()
    p = subprocess.Popen(command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=slave, stderr=slave,
                         env=dict(os.environ, LC_ALL="C"))
    os.close(slave)
    pieces, rest = [], b""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:
            break
        if not chunk:
            break
        now = time.monotonic() - start
        parts = re.split(rb"[\r\n]", rest + chunk)
        rest = parts.pop()
        pieces += [(now, part.decode("latin-1").rstrip(" ")) for part in parts if part.strip()]
    p.wait()
    os.close(master)
    if p.returncode != 0:
        sys.exit("%s ended with status %d: %s" % (command, p.returncode, pieces[-3:]))
    return pieces


def phases(pieces):
    """For the reading and the merging: its status draws (time, share, seconds left or None) and
    the time it ended, when the next line of its own came."""
    found = {}
    current = None
    for at, text in pieces:
        kind = "reading" if re.match(r"\d+ record\(s\) read\.|Sorting/Writing", text) else \
            "merging" if text.startswith("Merging files") else None
        if kind != current and current is not None and "end" not in found[current]:
            found[current]["end"] = at
        if kind is None:
            current = None
            continue
        current = kind
        phase = found.setdefault(kind, {"draws": []})
        m = SHARE.search(text)
        if m:
            left = int(m[2]) * 60 + int(m[3]) if m[2] else None
            phase["draws"].append((at, int(m[1]), left))
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--size", type=int, default=1536, help="MiB of input")
    parser.add_argument("--cpus", default="")
    parser.add_argument("--dir", default="")
    parser.add_argument("--shape", action="append", default=[])
    parser.add_argument("--program", default="")
    args = parser.parse_args()
    shapes = args.shape or ["", "/M=9216", "/M=1024 /W=2"]
    mirdax = os.path.abspath(args.program or os.path.join(args.build, "mirdax"))
    gen = os.path.abspath(os.path.join(args.build, "bench", "mirdax_gen"))
    with tempfile.TemporaryDirectory(dir=args.dir or None, prefix="mirdax-time-left-") as d:
        with open(os.path.join(d, "in.txt"), "wb") as f:
            subprocess.run([gen, "text", str(args.size), "1"], stdout=f, check=True)
        pin = ["taskset", "-c", args.cpus] if args.cpus else []
        print("| shape | phase | phase took | at | shown left | really left | shown / real |")
        print("|---|---|---|---|---|---|---|")
        for shape in shapes:
            pieces = run_on_terminal(pin + [mirdax] + shlex.split(shape) + ["in.txt", "out.txt"], d)
            os.remove(os.path.join(d, "out.txt"))
            for name, phase in phases(pieces).items():
                draws, end = phase["draws"], phase.get("end")
                if not draws or end is None:
                    continue
                took = end - draws[0][0]
                for share in (10, 50, 90):
                    shown = next(((at, left) for at, s, left in draws if s >= share and left is not None), None)
                    if shown is None or shown[0] > end:
                        print("| %s | %s | %.1f s | %d %% | - | - | - |" % (shape or "default", name, took, share))
                        continue
                    real = end - shown[0]
                    at_share = next(s for at, s, left in draws if at == shown[0])
                    print("| %s | %s | %.1f s | %d %% (%d %%) | %d s | %.1f s | %.2f |" %
                          (shape or "default", name, took, share, at_share, shown[1], real,
                           shown[1] / real if real > 0 else float("inf")))


if __name__ == "__main__":
    main()
