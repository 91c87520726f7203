#!/usr/bin/env python3
"""End-to-end tests: runs the mirdax binary on small fixtures and compares the output files, the
console text and the exit status.
Usage: run_e2e.py PATH_TO_MIRDAX [--gen=PATH_TO_MIRDAX_GEN] [case-name-substring]

The large inputs come from the data generator (mirdax_gen, bench/gen_data.cpp), by default the one
of the build tree the program is in.

A Windows build (a binary named *.exe) is run through the command in MIRDAX_E2E_RUNNER, for
example "/usr/lib/wine/wine64"."""
import array
import ctypes
import os
import pty
import random
import re
import select
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import traceback

import model
from model import Field

EXE = os.path.abspath(sys.argv[1])
RUNNER = shlex.split(os.environ.get("MIRDAX_E2E_RUNNER", ""))
WINDOWS = EXE.lower().endswith(".exe")
GEN = os.path.join(os.path.dirname(EXE), "bench", "mirdax_gen" + (".exe" if WINDOWS else ""))
ONLY = ""
for argument in sys.argv[2:]:
    if argument.startswith("--gen="):
        GEN = os.path.abspath(argument[len("--gen="):])
    else:
        ONLY = argument

# What differs between the platforms the suite runs on lives here.
PLATFORM = {
    "module": os.path.basename(EXE),
    "sep": "\\" if WINDOWS else "/",
    "eol": "\r\n" if WINDOWS else "\n",
    # The system's reason when a rename finds its new name taken (on Windows as Wine words it).
    "exists": "file already exists" if WINDOWS else "file exists",
    # The system's reason when a file is to be created in a directory that does not exist.
    "no_path": "Path not found" if WINDOWS else "No such file or directory",
    # What /T=TMP reads, and how the program spells a directory of the machine running the suite.
    "tmp_variable": "TMP" if WINDOWS else "TMPDIR",
    "native_path": (lambda path: "Z:" + path.replace("/", "\\")) if WINDOWS else (lambda path: path),
    # The reason a read of standard input fails with at the help screen's pause (under wine, Wine's).
    "stdin_closed": "Invalid function" if WINDOWS else "Bad file descriptor",
    "stdin_directory": "Invalid function" if WINDOWS else "Is a directory",
    # Whether a pseudo-terminal can stand for the console: wine hands a program pipes, not one.
    "terminal": not WINDOWS,
    # Streams named by POSIX paths (/dev/stdin, /dev/stdout, /proc, FIFOs, bash's <(...)), and file
    # names that only POSIX takes (a double quote, a line feed).
    "posix_streams": not WINDOWS,
    # Cases of the POSIX build's own mends, with the reason they do not apply on Windows.
    "skip": {
        "output_to_a_device_is_written_not_replaced":
            "devices are a POSIX mend; Windows reaches them through reserved names such as NUL",
        "temporary_directory_that_cannot_be_written": "it relies on Linux's sysfs refusing new files",
        "standard_output_redirected_to_the_output_file": "only - names standard output: no path names its handle",
        "an_interrupt_ends_a_run_waiting_on_a_pipe": "it needs a FIFO and POSIX signals",
    } if WINDOWS else {},
}

BANNER = ["", "Mirdax version 1.71 - Sort a DOS, WINDOWS, UNIX, MAC, or mixed text file",
          "Written by the Mirdax developers"]

HELP = [
    "Usage: Mirdax [sort field][-] ... [option] ... <input file> <output file>",
    "Sort fields:",
    "/S=F,L string from position F with length L (case sensitive)",
    "/C=F,L string from position F with length L (case insensitive)",
    "/N=F,L numeric from position F with length L",
    "Notes:",
    "1. The complete line is used as sort field if no sort fields are indicated.",
    "2. L=0 allowed for last non-numeric field to define a key until EOL.",
    "3. An appending minus sign indicates descending sort order.",
    "4. Mirdax uses the quicksort algorithm (not a stable sort).",
    "",
    "Press <Return> to continue with options or Ctrl-C to break.",
    "Options:",
    "/F=n read/write files with fixed-length records (n byte without CR/LF)",
    "/B ignore blank or empty records",
    "/D ignore records with duplicate keys (according to sort fields)",
    "/D=<file> ignore records with duplicate keys, write them to <file>",
    "/Q quiet mode (no progress output)",
    "/H=n don't sort n header lines (default: n=0)",
    "/W=n n-way-merge of temporary files (2<=n<=5, default: n=5)",
    "/T=<path> for temporary files (/T=TMP for Windows temporary file path)",
    "/M=n use n KB memory (n >= 1,024 KB = 1 MB; default: 32,768 KB = 32 MB)",
    "Use Mirdax /E to show examples.",
]

EXAMPLES = [
    "Example 1: Mirdax data.txt data.sor",
    "           - sort complete lines of data.txt to data.sor",
    "",
    "Example 2: Mirdax /D=data.dup /M=50p data.txt data.sor",
    "           - sort complete lines of data.txt to data.sor",
    "           - use 50% of available physical memory (at least 100 KB)",
    "           - write duplicate records (i.e. duplicate lines) to dup.txt",
    "",
    "Example 3: Mirdax /S=1,3 /S=10,5 /D LOG.TXT LOG.SOR",
    "           - sort LOG.TXT to LOG.SOR",
    "           - sort key is made of chars 1-3 concatenated with chars 10-14",
    "           - ignore duplicate records (i.e. lines with same sort key)",
    "",
    "Example 4: Mirdax /S=10,0 LOG.TXT LOG.SOR",
    "           - sort LOG.TXT to LOG.SOR",
    "           - build sort key beginning with 10th character",
    "             until end of line",
]

# The help screen as a pipe or a file gets it: whole, without the prompt of the pause.
HELP_WHOLE = [line for line in HELP if not line.startswith("Press <Return>")]

ELAPSED = "Elapsed time: 00:00"
CASES = []


def case(fn):
    CASES.append(fn)
    return fn


class Run:
    def __init__(self, status, text, data=b""):
        """text: the console text without its final line break; data: what standard output carried
        when the console was on standard error."""
        self.status, self.text, self.lines, self.data = status, text, text.split(PLATFORM["eol"]), data


def mirdax(args, cwd, stdin=b"", env=None, console="stdout", command=None, preexec=None):
    """Runs the program. console names the stream that must carry the console text: with "stdout"
    standard error must stay empty; with "stderr" standard output is the data stream (run.data).
    stdin: bytes to pipe in, or a file (object or descriptor) to read from. command: the whole
    command to start instead of the program with args."""
    environment = dict(os.environ, LC_ALL="C")
    environment.update(env or {})
    feed = {"input": stdin} if isinstance(stdin, bytes) else {"stdin": stdin}
    p = subprocess.run(command or RUNNER + [EXE] + args, cwd=cwd, capture_output=True, timeout=300,
                       env=environment, preexec_fn=preexec, **feed)
    if console == "stdout":
        assert p.stderr == b"", "unexpected standard error: %r" % p.stderr
        console_bytes, data = p.stdout, b""
    else:
        assert console == "stderr"
        console_bytes, data = p.stderr, p.stdout
    text = console_bytes.decode("latin-1")
    eol = PLATFORM["eol"]
    assert text.endswith(eol), "console text must end in a line break: %r" % text[-80:]
    return Run(p.returncode, text[:-len(eol)], data)


class Terminal:
    def __init__(self, status, raw):
        """raw: every byte the terminal received; screen: the lines it then shows."""
        self.status, self.raw, self.screen = status, raw, screen_of(raw)


def screen_of(raw):
    """The lines a terminal shows after these bytes: a carriage return goes back to the start of the
    line, a line feed down to the next one; trailing blanks are invisible."""
    rows, row, col = [[]], 0, 0
    for ch in raw.decode("latin-1"):
        if ch == "\r":
            col = 0
        elif ch == "\n":
            row += 1
            if row == len(rows):
                rows.append([])
        else:
            line = rows[row]
            line.extend(" " * (col + 1 - len(line)))
            line[col] = ch
            col += 1
    lines = ["".join(r).rstrip(" ") for r in rows]
    return lines[:-1] if lines[-1] == "" else lines


def terminal_usable(name):
    """Whether a pseudo-terminal can be had here; says so when the case is skipped."""
    if PLATFORM["terminal"]:
        try:
            master, slave = pty.openpty()
        except OSError as e:
            print("skipped %s: no pseudo-terminal can be had (%s)" % (name, e))
            return False
        os.close(master)
        os.close(slave)
        return True
    print("skipped %s: the Windows build gets pipes from wine, not a console" % name)
    return False


def set_columns(fd, columns):
    import fcntl
    import termios
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))


def on_terminal(args, cwd, stdin="terminal", command=None, reply=None, preexec=None, columns=None):
    """Runs the program with standard output and standard error on a pseudo-terminal, and standard
    input too unless stdin names a file descriptor. reply: (bytes, action) once the terminal has
    received the bytes, action(process, master) runs once (types a line, sends a signal), and
    Terminal.replied_at is how many bytes the terminal had received then. columns: the terminal's
    width, when it is to have one."""
    master, slave = pty.openpty()
    replied_at = None
    if columns:
        set_columns(slave, columns)
    p = subprocess.Popen(command or [EXE] + args, cwd=cwd, stdin=slave if stdin == "terminal" else stdin,
                         stdout=slave, stderr=slave, env=dict(os.environ, LC_ALL="C"), preexec_fn=preexec,
                         start_new_session=True)
    os.close(slave)
    # A program that waits for what nobody types would hold the suite: it is ended with everything
    # it started, and the case fails.
    def end_all():
        try:
            os.killpg(p.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    watchdog = threading.Timer(120, end_all)
    watchdog.start()
    raw = b""
    try:
        while True:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # EIO: every end of the terminal's other side has closed
                break
            if not chunk:
                break
            raw += chunk
            if reply and reply[0] in raw:
                reply[1](p, master)
                replied_at = len(raw)
                reply = None
        p.wait()
    finally:
        watchdog.cancel()
        os.close(master)
    assert p.returncode != -signal.SIGKILL, "the program still waited: %r" % raw[-200:]
    term = Terminal(p.returncode, raw)
    term.replied_at = replied_at
    return term


def screen_model():
    """Debian's python3-pyte, a terminal emulator whose screen has a width and wraps what passes
    it, as a terminal does; None, said so, where it cannot be had (the full suite installs it)."""
    try:
        import pyte
    except ImportError:
        # The distribution's package, where the suite's Python is another than the system's.
        sys.path.append("/usr/lib/python3/dist-packages")
        try:
            import pyte
        except ImportError:
            return None
    return pyte


def terminal_and_screen_model(name):
    """The screen model where a pseudo-terminal can be had too; None, said so, where either cannot."""
    if not terminal_usable(name):
        return None
    pyte = screen_model()
    if pyte is None:
        print("skipped %s: no python3-pyte" % name)
    return pyte


def rows_shown(pyte, raw, columns, resized=None):
    """The rows of a screen of columns columns after raw, tall enough that none scrolls away, its
    width changed to resized[1] after the first resized[0] bytes; trailing blanks are invisible."""
    screen = pyte.Screen(columns, 2000)
    stream = pyte.Stream(screen)
    text = raw.decode("latin-1")
    if resized:
        stream.feed(text[:resized[0]])
        screen.resize(2000, resized[1])
        text = text[resized[0]:]
    stream.feed(text)
    rows = [row.rstrip(" ") for row in screen.display]
    while rows and rows[-1] == "":
        rows.pop()
    return rows


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def crlf(records):
    return b"".join(r + b"\r\n" for r in records)


def expect_lines(run, expected):
    actual = [re.sub(r"^Elapsed time: \d\d:\d\d$", ELAPSED, line) for line in run.lines]
    if actual != expected:
        diff = ["  expected: %r" % e for e in expected] + ["  actual:   %r" % a for a in actual]
        raise AssertionError("console text differs:\n" + "\n".join(diff))


def expect_sort(run, progress):
    assert run.status == 0, "exit status %d: %r" % (run.status, run.lines)
    expect_lines(run, BANNER + progress + [ELAPSED])


def expect_error(run, class_name, message, progress=None):
    """The report: class, module and an 8-digit upper-case hex address, then the message."""
    assert run.status == 1, "exit status %d, expected 1: %r" % (run.status, run.lines)
    head = "Exception %s in module %s at " % (class_name, PLATFORM["module"])
    body = run.text[len(PLATFORM["eol"].join(BANNER + (progress or []))) + len(PLATFORM["eol"]):]
    assert re.match(re.escape(head) + r"[0-9A-F]{8}\.\n", body), "report head: %r" % body[:120]
    assert body[len(head) + 10:] == message, "report message: %r, expected %r" % (body[len(head) + 10:], message)
    if progress is not None:
        expect_lines(Run(0, PLATFORM["eol"].join(run.lines[:len(BANNER) + len(progress)])), BANNER + progress)
    assert not any(l.startswith("Elapsed time") for l in run.lines), "no elapsed time after an error"


LOCK_FILE = "$Mirdax.lck"


def temp_files(directory):
    """The job's temporary files left in the directory, the lock file among them (POSIX removes it;
    Windows keeps it, empty)."""
    return sorted(n for n in os.listdir(directory) if n.startswith("$Mirdax") and (n != LOCK_FILE or not WINDOWS))


def wait_until(condition, what, seconds=120):
    """Looks at condition() every 10 ms until it holds, and returns what it returned. A state that
    never comes fails the case after the time: the limit only turns a hang into a failure."""
    deadline = time.monotonic() + seconds
    while True:
        seen = condition()
        if seen:
            return seen
        assert time.monotonic() < deadline, "never seen within %d s: %s" % (seconds, what)
        time.sleep(0.01)


def kernel_waits(pid):
    """Where each thread of the process sleeps in the kernel (/proc/PID/task/TID/wchan), with its
    state letter (R running, S sleeping, ...); the place is None where the kernel hides it ("0")."""
    waits = []
    task = "/proc/%d/task" % pid
    for tid in os.listdir(task):
        try:
            with open(os.path.join(task, tid, "wchan")) as f:
                where = f.read().strip()
            with open(os.path.join(task, tid, "stat")) as f:
                state = f.read().rpartition(")")[2].split()[0]
        except OSError:  # the thread has ended
            continue
        waits.append((where if where and where != "0" else None, state))
    return waits


def sleeps_in(pid, functions):
    """Whether a thread of the process sleeps in the kernel in one of the functions; where the
    kernel hides the places, whether one sleeps at all."""
    return any(where in functions if where is not None else state == "S" for where, state in kernel_waits(pid))


def pipe_is_full(read_end):
    """Whether the pipe holds as many bytes as it can take (its size, which the program may have
    grown, but for the rest of a page), so that its writer must wait."""
    import fcntl
    import termios
    held = array.array("i", [0])
    fcntl.ioctl(read_end, termios.FIONREAD, held)
    return held[0] > fcntl.fcntl(read_end, 1032) - os.sysconf("SC_PAGE_SIZE")  # 1032: F_GETPIPE_SZ


def cpu_count():
    """The CPUs this suite and the programs it starts may run on (taskset narrows them)."""
    return len(os.sched_getaffinity(0))


def generated(kind, mebibytes, seed):
    """The bytes the data generator writes: lines ending in LF, the same for the same arguments."""
    assert os.path.exists(GEN), "no data generator at %s (run_e2e.py PROGRAM --gen=PATH)" % GEN
    p = subprocess.run(RUNNER + [GEN, kind, str(mebibytes), str(seed)], capture_output=True, timeout=300)
    assert p.returncode == 0 and p.stderr == b"", (GEN, kind, p.returncode, p.stderr)
    return p.stdout


class CreatedNames:
    """Every name created in (or moved into) a directory while it is watched, short-lived ones
    too, through Linux's inotify; None where that cannot be had."""

    IN_MOVED_TO, IN_CREATE = 0x80, 0x100

    def __init__(self, directory):
        self.fd = -1
        try:
            libc = ctypes.CDLL(None, use_errno=True)
            self.fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
            if self.fd >= 0 and libc.inotify_add_watch(self.fd, os.fsencode(directory),
                                                       self.IN_CREATE | self.IN_MOVED_TO) < 0:
                os.close(self.fd)
                self.fd = -1
        except (OSError, AttributeError):
            self.fd = -1
        self.names = []

    def usable(self):
        return self.fd >= 0

    def seen(self):
        """The names created so far, in order."""
        while True:
            try:
                data = os.read(self.fd, 1 << 16)
            except BlockingIOError:
                return list(self.names)
            i = 0
            while i < len(data):
                _, _, _, length = struct.unpack_from("iIII", data, i)
                self.names.append(os.fsdecode(data[i + 16:i + 16 + length].rstrip(b"\0")))
                i += 16 + length

    def close(self):
        if self.fd >= 0:
            os.close(self.fd)
            self.fd = -1


def simple_progress(read_count, written, runs=1, ways=5, extra=()):
    lines = ["Maximum memory used: 33,554,432 bytes", "Reading..."]
    if read_count:
        lines.append("%d record(s) read." % read_count)
    lines += ["Sorting/Writing to file %d..." % n for n in range(runs)]
    lines.append("Begin %d-way merging files 0-%d..." % (ways, runs - 1))
    return lines + list(extra) + ["%d record(s) written." % written]


# ---------------------------------------------------------------- screens and the first argument

def close_standard_input():
    os.close(0)


@case
def no_arguments_show_help_and_pause_on_a_terminal_only(d):
    # Into a pipe the screen comes whole: no prompt, and standard input is not read (closed, it
    # would fail the read).
    run = mirdax([], d, preexec=close_standard_input)
    assert run.status == 0
    expect_lines(run, BANNER + HELP_WHOLE)
    if not terminal_usable("no_arguments_show_help_and_pause_on_a_terminal_only"):
        return
    # On a terminal the screen stops at the prompt until a line is typed; the terminal shows the
    # typed line where it was typed, after the prompt and before the options.
    typed = lambda p, master: os.write(master, b"anything typed\r")
    term = on_terminal([], d, reply=(b"Ctrl-C to break.\r\n", typed))
    assert term.status == 0, term.screen
    prompt = HELP.index("Options:")
    assert term.screen == BANNER + HELP[:prompt] + ["anything typed"] + HELP[prompt:], term.screen


@case
def help_requests_by_first_argument(d):
    for arg in ["/?", "-?", "/help", "-HELP", "/Help", "/", "-", "?", "/H", "HELP", "h", "E", "L", "P"]:
        run = mirdax([arg, "in.txt", "out.txt"], d)
        assert run.status == 0, arg
        expect_lines(run, BANNER + HELP_WHOLE)


@case
def examples_by_first_argument(d):
    for arg in ["/E", "-E", "/e", "-e"]:
        run = mirdax([arg], d)
        assert run.status == 0, arg
        expect_lines(run, BANNER + EXAMPLES)


@case
def version_prints_the_two_banner_lines(d):
    run = mirdax(["--version"], d)
    assert run.status == 0
    expect_lines(run, BANNER[1:])
    if PLATFORM["posix_streams"]:
        p = subprocess.run(["sh", "-c", '"$0" --version | head -n 1', EXE], capture_output=True, timeout=60)
        assert p.stdout == b"Mirdax version 1.71 - Sort a DOS, WINDOWS, UNIX, MAC, or mixed text file\n", p.stdout


@case
def help_word_after_the_first_argument_reaches_the_parser(d):
    write(os.path.join(d, "in.txt"), b"b\na\n")
    run = mirdax(["/Q", "/HELP", "in.txt", "out.txt"], d)
    expect_error(run, "EAbort", "Invalid header line count /H=.")


# ---------------------------------------------------------------- sorting

WALK = [b"abc      00012 x", b"abd      00001 z", b"abc      00007 y", b"abc      00012 w", b"aaa      00003 q"]


@case
def walk_through_fields_and_duplicates(d):
    write(os.path.join(d, "in.txt"), b"\n".join(WALK) + b"\n")
    run = mirdax(["/S=1,3", "/N=10,5-", "/D", "in.txt", "out.txt"], d)
    fields = [Field("S", 1, 3), Field("N", 10, 5, False)]
    out, dups, progress = model.sort_job(WALK, fields, dedup=True)
    expect_sort(run, progress)
    assert progress[-2:] == ["1 duplicate record(s) ignored.", "4 record(s) written."]
    assert read(os.path.join(d, "out.txt")) == crlf(out)
    assert [r[:3] for r in out] == [b"aaa", b"abc", b"abc", b"abd"]
    assert out[2].endswith(b"y")
    assert temp_files(d) == []


@case
def whole_line_sort_mixed_line_ends(d):
    write(os.path.join(d, "in.txt"), b"pear\r\napple\nfig\n\rbanana\rcherry\x1a")
    run = mirdax(["in.txt", "out.txt"], d)
    expect_sort(run, simple_progress(5, 5))
    assert read(os.path.join(d, "out.txt")) == crlf([b"apple", b"banana", b"cherry", b"fig", b"pear"])


@case
def equal_keys_come_out_in_partition_order(d):
    recs = [b"k a", b"k b", b"k c", b"k d", b"k e"]
    for n, expected in [(2, b"ba"), (3, b"cba"), (4, b"cdab"), (5, b"decab")]:
        write(os.path.join(d, "in.txt"), crlf(recs[:n]))
        run = mirdax(["/Q", "/S=1,1", "in.txt", "out.txt"], d)
        assert run.status == 0
        assert read(os.path.join(d, "out.txt")) == crlf([b"k " + bytes([c]) for c in expected]), n


@case
def each_option(d):
    recs = [b"  12 Beta", b"   5 alpha", b"  -7 gamma", b"", b"   5 ALPHA", b"  12 delta"]
    write(os.path.join(d, "in.txt"), b"\n".join(recs) + b"\n")
    table = [
        (["/C=6,0"], [Field("C", 6, 0)], {}),
        (["/S=6,0-"], [Field("S", 6, 0, False)], {}),
        (["/N=1,4"], [Field("N", 1, 4)], {}),
        (["/N=1,4-", "/C=6,0"], [Field("N", 1, 4, False), Field("C", 6, 0)], {}),
        (["/B"], [], {"ignore_blank": True}),
        (["/D"], [], {"dedup": True}),
        (["/H=2"], [], {"headers": 2}),
        (["/W=2"], [], {"ways": 2}),
        (["/M=2048"], [], {"limit": 2048 * 1024}),
    ]
    for args, fields, options in table:
        if fields and b"" in recs:
            data = [r for r in recs if r]
        else:
            data = recs
        write(os.path.join(d, "in.txt"), b"\n".join(data) + b"\n")
        run = mirdax(args + ["in.txt", "out.txt"], d)
        out, _, progress = model.sort_job(data, fields, **options)
        expect_sort(run, progress)
        assert read(os.path.join(d, "out.txt")) == crlf(out), args


@case
def duplicate_file_and_header_lines(d):
    recs = [b"TITLE", b"x 1", b"x 1", b"b 1", b"x 2", b"b 2", b"x 3", b"TITLE"]
    write(os.path.join(d, "in.txt"), crlf(recs))
    run = mirdax(["/S=1,1", "/H=1", "/D=dup.txt", "in.txt", "out.txt"], d)
    out, dups, progress = model.sort_job(recs, [Field("S", 1, 1)], dedup=True, headers=1)
    expect_sort(run, progress)
    assert read(os.path.join(d, "out.txt")) == crlf(out)
    assert read(os.path.join(d, "dup.txt")) == crlf(dups)
    assert out[0] == b"TITLE" and len(out) == 4 and len(dups) == 4


@case
def quiet_mode_console(d):
    write(os.path.join(d, "in.txt"), b"b\na\n")
    run = mirdax(["/Q", "in.txt", "out.txt"], d)
    assert run.status == 0
    expect_lines(run, BANNER + [ELAPSED])
    assert read(os.path.join(d, "out.txt")) == b"a\r\nb\r\n"


@case
def fixed_length_records(d):
    write(os.path.join(d, "in.txt"), b"dd\r\nbb\n\raa\x1a")
    run = mirdax(["/F=2", "in.txt", "out.txt"], d)
    expect_sort(run, simple_progress(5, 5))
    assert read(os.path.join(d, "out.txt")) == b"\n\r\r\naabbdd"


@case
def fixed_record_ending_in_eof_byte_survives_runs(d):
    write(os.path.join(d, "in.txt"), b"\x1aab")
    run = mirdax(["/Q", "/F=1", "/S=1,1-", "/D", "in.txt", "out.txt"], d)
    assert run.status == 0, run.lines
    assert read(os.path.join(d, "out.txt")) == b"ba\x1a"


@case
def empty_input(d):
    write(os.path.join(d, "in.txt"), b"")
    run = mirdax(["in.txt", "out.txt"], d)
    expect_sort(run, simple_progress(0, 0))
    assert read(os.path.join(d, "out.txt")) == b""
    run = mirdax(["/D=dup.txt", "in.txt", "out.txt"], d)
    expect_sort(run, simple_progress(0, 0, extra=["Processing last file...", "0 duplicate record(s) ignored."]))
    assert read(os.path.join(d, "dup.txt")) == b""


@case
def file_sorted_onto_itself_and_existing_output_replaced(d):
    write(os.path.join(d, "in.txt"), b"3\n1\n2\n")
    run = mirdax(["/Q", "in.txt", "in.txt"], d)
    assert run.status == 0
    assert read(os.path.join(d, "in.txt")) == b"1\r\n2\r\n3\r\n"
    write(os.path.join(d, "out.txt"), b"old content that is longer than the result\n")
    run = mirdax(["/Q", "in.txt", "out.txt"], d)
    assert run.status == 0 and read(os.path.join(d, "out.txt")) == b"1\r\n2\r\n3\r\n"


@case
def output_to_a_device_is_written_not_replaced(d):
    write(os.path.join(d, "in.txt"), b"b\na\n")
    run = mirdax(["/Q", "in.txt", "/dev/null"], d)
    assert run.status == 0, run.lines
    assert os.path.exists("/dev/null") and not os.path.isfile("/dev/null")
    assert temp_files(d) == []


@case
def temporary_directory_option(d):
    os.mkdir(os.path.join(d, "tmp"))
    write(os.path.join(d, "in.txt"), b"b\na\n")
    run = mirdax(["/T=tmp", "in.txt", "out.txt"], d)
    expect_sort(run, simple_progress(2, 2))
    assert read(os.path.join(d, "out.txt")) == b"a\r\nb\r\n"
    tmp = PLATFORM["native_path"](os.path.join(d, "tmp"))
    run = mirdax(["/Q", "/T=TMP", "in.txt", "out2.txt"], d, env={PLATFORM["tmp_variable"]: tmp})
    assert run.status == 0 and read(os.path.join(d, "out2.txt")) == b"a\r\nb\r\n"


def random_lines(rng, n, width=(20, 150)):
    alphabet = b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 "
    return [bytes(rng.choice(alphabet) for _ in range(rng.randint(*width))) for _ in range(n)]


@case
def multi_run_sort_with_each_merge_width(d):
    rng = random.Random(7)
    recs = random_lines(rng, 40000)  # about 3.4 MB: several runs at 1 MiB
    write(os.path.join(d, "in.txt"), b"\n".join(recs) + b"\n")
    single = None
    for ways in (2, 3, 4, 5):
        run = mirdax(["/M=1024", "/W=%d" % ways, "in.txt", "out.txt"], d)
        out, _, progress = model.sort_job(recs, limit=1048576, ways=ways)
        expect_sort(run, progress)
        assert sum(l.startswith("Sorting/Writing") for l in progress) >= 3
        got = read(os.path.join(d, "out.txt"))
        assert got == crlf(out)
        assert temp_files(d) == []
        single = single or mirdax(["/Q", "in.txt", "one.txt"], d)
        assert read(os.path.join(d, "one.txt")) == got


def is_read_count(line):
    return re.fullmatch(r"\d+ record\(s\) read\.", line) is not None


def is_status(line):
    """The lines a terminal shows on its one status line: they come again and again."""
    return is_read_count(line) or line.startswith("Sorting/Writing to file ") or line.startswith("Merging files ")


def kept_on_a_terminal(lines, reading="  [100 %]", merging="  [100 %]"):
    """The console lines a terminal keeps in view: each phase's status lines give way to one, its
    last read count (the reading) or its last group (the merging), with how far the phase came;
    every other line stays."""
    kept, phase = [], []
    for line in lines + [""]:
        if is_status(line) and phase and line.startswith("Merging") != phase[-1].startswith("Merging"):
            kept.append(phase_summary(phase, reading, merging))
            phase = []
        if is_status(line):
            phase.append(line)
            continue
        if phase:
            kept.append(phase_summary(phase, reading, merging))
            phase = []
        kept.append(line)
    return kept[:-1]


def phase_summary(phase, reading, merging):
    last = [line for line in phase if is_read_count(line) or line.startswith("Merging")]
    line = last[-1] if last else phase[-1]
    return line + (merging if line.startswith("Merging") else reading)


def elapsed_as_expected(lines):
    return [re.sub(r"^Elapsed time: \d\d:\d\d$", ELAPSED, line) for line in lines]


@case
def read_counts_replace_each_other_on_a_terminal_only(d):
    rng = random.Random(23)
    recs = random_lines(rng, 40000)  # about 3.4 MB: several runs at 1 MiB, with counts between them
    write(os.path.join(d, "in.txt"), b"\n".join(recs) + b"\n")
    args = ["/M=1024", "/W=3", "in.txt", "out.txt"]
    _, _, progress = model.sort_job(recs, limit=1048576, ways=3)
    counts = [line for line in progress if is_read_count(line)]
    kept = kept_on_a_terminal(progress)
    assert sum(l.startswith("Sorting/Writing") for l in progress) >= 3 and len(counts) > 2 * len(kept)
    # Into a pipe every line comes whole, as it always has.
    expect_sort(mirdax(args, d), progress)
    if not terminal_usable("read_counts_replace_each_other_on_a_terminal_only"):
        return
    # On a terminal one status line at a time: the counts, the runs written and the groups merged
    # over each other, and every other line on a line of its own; the last count of the reading
    # and the last group of the merging stay in view with their share.
    term = on_terminal(args, d)
    assert term.status == 0, term.screen
    assert elapsed_as_expected(term.screen) == BANNER + kept + [ELAPSED], term.screen
    assert 0 < term.raw.count(b" record(s) read.") <= len(counts), "counts reach the terminal, at its pace"
    assert term.raw.count(b" record(s) read.  [100 %]\r\n") == 1, "only the reading's last count ends a line"
    assert re.search(rb"record\(s\) read\.  \[\d+ %\]\r[^\n]", term.raw), "no count replaced another"


@case
def the_status_line_fits_a_narrow_terminal_and_a_stream_shows_its_bytes(d):
    if not terminal_usable("the_status_line_fits_a_narrow_terminal_and_a_stream_shows_its_bytes"):
        return
    rng = random.Random(29)
    recs = random_lines(rng, 40000)
    data = b"\n".join(recs) + b"\n"
    write(os.path.join(d, "in.txt"), data)
    _, _, progress = model.sort_job(recs, limit=1048576, ways=2)
    assert sum(line.startswith("Merging") for line in progress) >= 3, "a cascade of more than one level"
    # 40 columns: no status is drawn wider than 39, so none wraps; the phases' last ones stay, the
    # message cut before its bracket.
    term = on_terminal(["/M=1024", "/W=2", "in.txt", "out.txt"], d, columns=40)
    assert term.status == 0, term.screen
    drawn = [piece for piece in re.split(rb"[\r\n]+", term.raw) if is_status(piece.decode("latin-1").lstrip())]
    assert drawn and max(len(piece) for piece in drawn) <= 39, max(drawn, key=len)
    cut = [line.split("  [")[0][:39 - len("  [100 %]")] + "  [100 %]" if is_status(line.split("  [")[0]) else line
           for line in kept_on_a_terminal(progress)]
    assert elapsed_as_expected(term.screen) == BANNER + cut + [ELAPSED], term.screen
    # A stream's size is known only at its end: its status gives the bytes read, in binary units.
    with open(os.path.join(d, "in.txt"), "rb") as source:
        term = on_terminal(["/M=1024", "/W=2", "-", "out.txt"], d, stdin=source.fileno())
    assert term.status == 0, term.screen
    assert 1 << 20 < len(data) < 100 << 20
    shown = "  [%.1f MiB read]" % (len(data) / 2 ** 20)
    assert elapsed_as_expected(term.screen) == BANNER + kept_on_a_terminal(progress, reading=shown) + [ELAPSED], \
        term.screen


STATUS = re.compile(r"(\d+ record\(s\) read\.|Sorting/Writing to file \d+\.\.\.|Merging files \d+ - \d+ into \d+)"
                    r"(  \[[^\]]*\])?")


def console_lines(read_count, runs, ways, written):
    """The lines of a job that are no status: each stays on a line of its own."""
    return BANNER + ["Maximum memory used: 1,048,576 bytes", "Reading...",
                     "Begin %d-way merging files 0-%d..." % (ways, runs - 1), "%d record(s) written." % written]


def status_rows(rows, plain):
    """The rows of a screen that hold a status line, or a piece of one: every row that is not (a
    piece of) one of the plain lines or the elapsed time."""
    return [row for row in rows if row and not re.fullmatch(r"Elapsed time: \d\d:\d\d", row)
            and not any(row in line for line in plain)]


@case
def the_status_line_stays_on_one_row_when_the_terminal_narrows(d):
    pyte = terminal_and_screen_model("the_status_line_stays_on_one_row_when_the_terminal_narrows")
    if pyte is None:
        return
    data = generated("text", 8, 41)
    records = data.count(b"\n")
    # The terminal goes from 200 columns to 30 while the reading's counts run: after it, at most
    # the line drawn just before the change may wrap; each later redraw stays on its one row, and
    # each phase's last status stays as one. So four rows at most hold a status line. The input
    # comes through a pipe at a pace, so that the counts run on after the change on any machine.
    source, sink = os.pipe()
    def feed():
        with os.fdopen(sink, "wb") as f:
            for at in range(0, len(data), 1 << 16):
                f.write(data[at:at + (1 << 16)])
                f.flush()
                time.sleep(0.012)
    feeder = threading.Thread(target=feed)
    feeder.start()
    narrow = lambda p, master: set_columns(master, 30)
    try:
        term = on_terminal(["/M=1024", "-", "out.txt"], d, stdin=source, columns=200,
                           reply=(b" record(s) read.  [", narrow))
    finally:
        os.close(source)
        feeder.join()
    assert term.status == 0 and term.replied_at, term.screen[-5:]
    runs = int(re.search(rb"Begin 5-way merging files 0-(\d+)", term.raw)[1]) + 1
    assert term.raw.count(b"\r", term.replied_at) - term.raw.count(b"\r\n", term.replied_at) >= 3, \
        "the status line was redrawn after the change"
    rows = rows_shown(pyte, term.raw, 200, (term.replied_at, 30))
    shown = status_rows(rows, console_lines(records, runs, 5, records))
    assert 2 <= len(shown) <= 4, rows
    assert all(len(row) <= 30 for row in rows)
    # Every status drawn after the change (past the first, which may have been drawn for the old
    # width) fits in 29 columns.
    later = re.split(rb"[\r\n]+", term.raw[term.replied_at:])[2:]
    drawn = [piece for piece in later if b"  [" in piece]
    assert drawn and max(len(piece) for piece in drawn) <= 29, drawn


@case
def at_forty_columns_every_status_left_keeps_its_bracket(d):
    pyte = terminal_and_screen_model("at_forty_columns_every_status_left_keeps_its_bracket")
    if pyte is None:
        return
    data = generated("text", 16, 43)
    write(os.path.join(d, "in.txt"), data)
    records = data.count(b"\n")
    # A cascade of several levels, so that the groups' numbers make long messages.
    term = on_terminal(["/M=1024", "/W=2", "in.txt", "out.txt"], d, columns=40)
    assert term.status == 0, term.screen[-5:]
    runs = int(re.search(rb"Begin 2-way merging files 0-(\d+)", term.raw)[1]) + 1
    assert runs >= 16, runs
    rows = rows_shown(pyte, term.raw, 40)
    shown = status_rows(rows, console_lines(records, runs, 2, records))
    assert len(shown) == 2, rows
    for row in shown:
        assert row.endswith("]") and "  [" in row and len(row) <= 39, rows
    assert shown[0] == "%d record(s) read.  [100 %%]" % records, shown
    assert shown[1].startswith("Merging files ") and shown[1].endswith("  [100 %]"), shown


@case
def records_on_the_terminal_start_on_a_line_of_their_own(d):
    if not terminal_usable("records_on_the_terminal_start_on_a_line_of_their_own"):
        return
    rng = random.Random(31)
    recs = random_lines(rng, 40000)
    write(os.path.join(d, "in.txt"), b"\n".join(recs) + b"\n")
    # Standard output on the terminal too: the status line ends before the first record, and the
    # lines after it are plain lines, as into a pipe; no record shares a row with a status.
    term = on_terminal(["/M=1024", "/W=2", "in.txt", "-"], d)
    assert term.status == 0, term.screen[-5:]
    screen = term.screen
    marked = [line for line in screen if "record(s) read" in line or "Merging files" in line]
    assert marked and all(STATUS.fullmatch(line) for line in marked), [l for l in marked if not STATUS.fullmatch(l)]
    # Trailing blanks of a record are invisible on the screen.
    shown = [r.decode("latin-1").rstrip(" ") for r in sorted(recs)]
    first = screen.index(shown[0])
    assert screen[first:first + len(recs)] == shown
    assert screen[first - 1].startswith("Merging files "), screen[first - 3:first + 1]
    assert elapsed_as_expected(screen[first + len(recs):]) == ["40000 record(s) written.", ELAPSED]


@case
def a_count_on_a_terminal_ends_before_a_report_or_the_end_by_an_interrupt(d):
    if not terminal_usable("a_count_on_a_terminal_ends_before_a_report_or_the_end_by_an_interrupt"):
        return
    # The line after the 5500th is longer than the reader's buffer: the report comes while the
    # count of 5000 stands in place, and begins on a line of its own.
    write(os.path.join(d, "long.txt"), b"".join(b"%08d\n" % i for i in range(5500)) + b"x" * 40000 + b"\ny\n")
    term = on_terminal(["long.txt", "out.txt"], d)
    assert term.status == 1, term.screen
    head = BANNER + ["Maximum memory used: 33,554,432 bytes", "Reading...", "5000 record(s) read.  ["]
    assert term.screen[:len(head) - 1] == head[:-1], term.screen
    # The last count, however soon after the one drawn before it it came.
    assert term.screen[len(head) - 1].startswith(head[-1]), term.screen
    assert re.match(r"Exception EInOutError in module mirdax at [0-9A-F]{8}\.$", term.screen[len(head)]), term.screen
    assert term.screen[len(head) + 1:] == ["Not a text file or line exceeds buffer size."], term.screen
    # An interrupt while the counts run: whatever line stands open then is ended before the end.
    big_input(d, lines=400000)
    interrupt = lambda p, master: p.send_signal(signal.SIGINT)
    term = on_terminal(["/M=1024", "in.txt", "out.txt"], d, reply=(b"1000 record(s) read.", interrupt))
    assert term.status == -signal.SIGINT, term.screen[-3:]
    assert term.raw.endswith(b"\r\n"), term.raw[-100:]
    assert temp_files(d) == [] and not os.path.exists(os.path.join(d, "out.txt"))


@case
def equal_keys_through_runs_and_merge(d):
    rng = random.Random(11)
    recs = [b"%c%05d %s" % (rng.choice(b"abc"), i, b"x" * rng.randint(40, 90)) for i in range(30000)]
    write(os.path.join(d, "in.txt"), crlf(recs))
    fields = [Field("S", 1, 1)]
    run = mirdax(["/M=1024", "/W=3", "/S=1,1", "/D=dup.txt", "in.txt", "out.txt"], d)
    out, dups, progress = model.sort_job(recs, fields, limit=1048576, ways=3, dedup=True)
    expect_sort(run, progress)
    assert read(os.path.join(d, "out.txt")) == crlf(out) and len(out) == 3
    assert read(os.path.join(d, "dup.txt")) == crlf(dups)
    run = mirdax(["/Q", "/M=1024", "/W=3", "/C=1,1-", "in.txt", "out.txt"], d)
    out, _, _ = model.sort_job(recs, [Field("C", 1, 1, False)], limit=1048576, ways=3)
    assert read(os.path.join(d, "out.txt")) == crlf(out)


@case
def keys_that_share_a_long_beginning(d):
    # Time stamps to the second share their first 20 bytes: only the rest of the key orders them,
    # in a run's sort and in the merge.
    rng = random.Random(13)
    recs = [b"2026-12-24 12:00:00 %08d %s" % (rng.randrange(10 ** 8), b"z" * rng.randint(0, 30))
            for _ in range(25000)]
    write(os.path.join(d, "in.txt"), crlf(recs))
    for args, fields, limit in [(["/S=1,28"], [Field("S", 1, 28)], 33554432),
                                (["/M=1024", "/S=1,28-"], [Field("S", 1, 28, False)], 1048576),
                                (["/M=1024"], [], 1048576)]:
        run = mirdax(args + ["in.txt", "out.txt"], d)
        out, _, progress = model.sort_job(recs, fields, limit=limit)
        expect_sort(run, progress)
        assert read(os.path.join(d, "out.txt")) == crlf(out), args


# ---------------------------------------------------------------- errors

@case
def usage_errors(d):
    write(os.path.join(d, "in.txt"), b"short\nlonger line\n")
    table = [
        (["/Q", "missing.txt", "out.txt"], "EAbort", "File missing.txt not found."),
        (["/X=1,2", "in.txt", "out.txt"], "EAbort", "Invalid argument X."),
        (["/W=7", "in.txt", "out.txt"], "EAbort", "Invalid n-way-merge value /W=."),
        (["in.txt"], "EAbort", "No input file indicated."),
        (["/S=1,0", "/S=2,2", "in.txt", "out.txt"], "EAbort", "length = 0 only valid for last key specification."),
        (["/T=nosuch", "in.txt", "out.txt"], "EAbort", "Temporary file path nosuch%s does not exist." % PLATFORM["sep"]),
    ]
    for args, cls, message in table:
        expect_error(mirdax(args, d), cls, message)


@case
def record_too_short_for_a_field(d):
    write(os.path.join(d, "in.txt"), b"long enough line\nshort rec\nanother long one\n")
    run = mirdax(["/S=8,5", "in.txt", "out.txt"], d)
    expect_error(run, "EAbort", "Illegal sort field: Len=5 beyond end of line: \r\nshort rec.",
                 progress=simple_progress(3, 0)[:4])


@case
def stale_final_temporary_file(d):
    write(os.path.join(d, "in.txt"), b"b\na\n")
    write(os.path.join(d, "out.txt"), b"precious\n")
    write(os.path.join(d, "$Mirdax.tmp"), b"stale\n")
    run = mirdax(["in.txt", "out.txt"], d)
    remove = "del \"$Mirdax.tmp\"" if WINDOWS else "rm -- '$Mirdax.tmp'"
    expect_error(run, "EAbort", "$Mirdax.tmp is the sorted result of an earlier run that did not finish placing "
                 "it (without its header lines, or with its duplicates, if that run used /H or /D): move it away or "
                 "delete it (%s), or use another /T=." % remove,
                 progress=[])  # refused before the input is opened
    assert read(os.path.join(d, "out.txt")) == b"precious\n"
    assert temp_files(d) == ["$Mirdax.tmp"], "nothing else is written"
    assert read(os.path.join(d, "$Mirdax.tmp")) == b"stale\n"


@case
def outputs_that_cannot_be_placed_are_refused_before_reading(d):
    write(os.path.join(d, "in.txt"), b"b\na\nb\n")
    os.mkdir(os.path.join(d, "adir"))
    sep = PLATFORM["sep"]
    output = "nodir" + sep + "out.txt"
    missing = "File not found" if WINDOWS else "No such file or directory"  # Wine's words on Windows
    table = [
        (["in.txt", output], "Output file %s cannot be created: %s." % (output, missing)),
        (["/D", "in.txt", output], "Output file %s cannot be created: %s." % (output, missing)),
        (["/H=1", "in.txt", "adir"], "Output file adir is a directory."),
    ]
    before = snapshot(d)
    for args, message in table:
        expect_error(mirdax(args, d), "EAbort", message, progress=[])
        assert snapshot(d) == before, args


@case
def input_errors(d):
    os.mkdir(os.path.join(d, "adir"))
    expect_error(mirdax(["/Q", "adir", "out.txt"], d), "EAbort", "File adir not found.")
    write(os.path.join(d, "bin.dat"), b"x" * 40000 + b"\n" + b"y" * 10)
    expect_error(mirdax(["/Q", "bin.dat", "out.txt"], d), "EInOutError",
                 "Not a text file or line exceeds buffer size.")
    write(os.path.join(d, "in.txt"), b"abc")
    expect_error(mirdax(["/Q", "/F=5", "in.txt", "out.txt"], d), "EInOutError", "Invalid record length.")


@case
def a_console_nobody_reads_or_a_full_one_is_an_error(d):
    write(os.path.join(d, "in.txt"), b"b\na\n")
    r, w = os.pipe()
    os.close(r)
    p = subprocess.run(RUNNER + [EXE, "in.txt", "out.txt"], cwd=d, stdout=w, stderr=subprocess.PIPE, timeout=60)
    os.close(w)
    # The report itself cannot reach the closed console: the status is all there is.
    assert p.returncode == 1, "status %d" % p.returncode
    assert p.stderr == b"" and not os.path.exists(os.path.join(d, "out.txt")) and temp_files(d) == []
    if PLATFORM["posix_streams"]:
        # A console that cannot take a line for another reason is an error, with its status.
        with open("/dev/full", "wb") as full:
            p = subprocess.run([EXE, "in.txt", "out.txt"], cwd=d, stdout=full, stderr=subprocess.PIPE, timeout=60)
        assert p.returncode == 1 and p.stderr == b"", (p.returncode, p.stderr)
        assert not os.path.exists(os.path.join(d, "out.txt")) and temp_files(d) == []


@case
def unusable_input_data(d):
    rng = random.Random(5)
    no_line_ends = [b for b in range(256) if b not in (10, 13)]
    write(os.path.join(d, "bin.dat"), bytes(rng.choice(no_line_ends) for _ in range(40000)))
    table = [
        (["/Q", "bin.dat", "out.txt"], "Not a text file or line exceeds buffer size."),
        (["/Q", "/F=50000", "bin.dat", "out.txt"], "Record too large (exceeds buffer size)."),
    ]
    for args, message in table:
        write(os.path.join(d, "out.txt"), b"precious\n")
        expect_error(mirdax(args, d), "EInOutError", message)
        assert read(os.path.join(d, "out.txt")) == b"precious\n", args


@case
def temporary_directory_that_cannot_be_written(d):
    # sysfs takes no new files, not even from root, for whom permission bits do not count.
    probe = "/sys/$Mirdax.lck"
    reason = None
    if os.path.isdir("/sys"):
        try:
            open(probe, "xb").close()
            os.remove(probe)
        except OSError as e:
            reason = e.strerror
    if reason is None:
        print("skipped temporary_directory_that_cannot_be_written: no directory that refuses new files")
        return
    write(os.path.join(d, "in.txt"), b"b\na\n")
    write(os.path.join(d, "out.txt"), b"precious\n")
    run = mirdax(["/Q", "/T=/sys", "in.txt", "out.txt"], d)
    expect_error(run, "EInOutError", 'Cannot create file "%s": %s.' % (probe, reason))
    assert read(os.path.join(d, "out.txt")) == b"precious\n"


# ---------------------------------------------------------------- the command line and its shells
# Non-regular inputs and "-", standard output as the output, arguments with blanks, quotes and
# non-ASCII letters, and --help without its pause.

SHELL_DATA = [
    # (name, options, bytes): mixed line ends and a final end-of-file mark; fixed records with the
    # mark; some 3.4 MB over a 1 MiB budget, several runs, ending in the mark as well.
    ("lines", [], b"pear\r\napple\nfig\n\rbanana\rcherry\x1a"),
    ("fixed", ["/F=2"], b"dd\r\nbb\n\raa\x1a"),
    ("over the budget", ["/M=1024", "/W=3"],
     b"\n".join(random_lines(random.Random(13), 40000)) + b"\n\x1a"),
]


def input_kinds(d, data):
    """Each way of handing the program data that has no known size: (name, input argument, stdin,
    command builder or None, feeder thread or None)."""
    path = os.path.join(d, "data.txt")
    write(path, data)
    kinds = [("- from a pipe", "-", data, None, None),
             ("- from a redirected file", "-", open(path, "rb"), None, None)]
    if PLATFORM["posix_streams"]:
        kinds.append(("/dev/stdin from a pipe", "/dev/stdin", data, None, None))
        fifo = os.path.join(d, "data.fifo")
        if os.path.exists(fifo):
            os.remove(fifo)
        os.mkfifo(fifo)

        def feed_fifo():
            with open(fifo, "wb") as f:
                f.write(data)
        kinds.append(("a FIFO", fifo, b"", None, feed_fifo))
        # bash's process substitution: the program sees /dev/fd/63 or the like, a pipe.
        bash = "/bin/bash" if os.path.exists("/bin/bash") else None
        if bash:
            def substituted(args):
                script = 'data=$1; shift; out=${@: -1}; set -- "${@:1:$#-1}"; exec "$@" <(cat "$data") "$out"'
                return [bash, "-c", script, "bash", path] + RUNNER + [EXE] + args
            kinds.append(("a process substitution", None, b"", substituted, None))
    return kinds


def run_with_input(d, options, kind, output, console="stdout"):
    name, argument, stdin, command, feeder = kind
    args = options + ([argument] if argument else []) + [output]
    thread = None
    if feeder:
        thread = threading.Thread(target=feeder)
        thread.start()
    try:
        return mirdax(args, d, stdin=stdin, console=console, command=command(options + [output]) if command else None)
    finally:
        if thread:
            thread.join()
        if not isinstance(stdin, bytes):
            stdin.close()


@case
def inputs_without_a_known_size_sort_as_the_same_bytes_in_a_file(d):
    for data_name, options, data in SHELL_DATA:
        write(os.path.join(d, "in.txt"), data)
        reference = mirdax(options + ["in.txt", "ref.txt"], d)
        assert reference.status == 0, reference.lines
        expected = read(os.path.join(d, "ref.txt"))
        for kind in input_kinds(d, data):
            what = "%s, %s" % (data_name, kind[0])
            run = run_with_input(d, options, kind, "out.txt")
            assert run.status == 0, (what, run.lines)
            assert run.lines[:-1] == reference.lines[:-1], (what, run.lines, reference.lines)
            assert read(os.path.join(d, "out.txt")) == expected, what
            assert temp_files(d) == [], (what, temp_files(d))
    if PLATFORM["posix_streams"] and os.path.exists("/proc/version"):
        # A /proc file shows a size of 0 and yet holds data.
        run = mirdax(["/Q", "/proc/version", "out.txt"], d)
        assert run.status == 0, run.lines
        with open("/proc/version", "rb") as f:
            assert read(os.path.join(d, "out.txt")) == crlf(sorted(f.read().splitlines()))


@case
def a_stream_output_fed_by_the_last_merge_shows_what_a_file_output_shows(d):
    # Several runs and merge groups: the last group writes into the stream itself (without /H and
    # /D), and the stream gets the bytes and the console the lines that a file output gets, from a
    # file or a stream input alike.
    rng = random.Random(11)
    data = b"\n".join(random_lines(rng, 30000)) + b"\n"
    write(os.path.join(d, "in.txt"), data)
    fifo = os.path.join(d, "out.fifo")
    if PLATFORM["posix_streams"]:
        os.mkfifo(fifo)
    for options in (["/M=1024", "/W=3"], ["/M=1024", "/W=2", "/S=5,10-"], ["/M=1024", "/H=1"],
                    ["/M=1024", "/S=1,3", "/D"]):
        reference = mirdax(options + ["in.txt", "ref.txt"], d)
        assert reference.status == 0, reference.lines
        assert any(l.startswith("Merging files ") for l in reference.lines), reference.lines
        expected = read(os.path.join(d, "ref.txt"))
        for source, stdin in (("in.txt", b""), ("-", data)):
            run = mirdax(options + [source, "-"], d, stdin=stdin, console="stderr")
            assert run.status == 0, (options, source, run.lines)
            assert run.lines[:-1] == reference.lines[:-1], (options, source, run.lines, reference.lines)
            assert run.data == expected, (options, source)
            assert temp_files(d) == [], (options, temp_files(d))
        if PLATFORM["posix_streams"]:
            got = {}

            def drain():
                with open(fifo, "rb") as f:
                    got["data"] = f.read()
            thread = threading.Thread(target=drain)
            thread.start()
            run = mirdax(options + ["in.txt", "out.fifo"], d)
            thread.join()
            assert run.status == 0 and run.lines[:-1] == reference.lines[:-1], (options, run.lines)
            assert got["data"] == expected, options
            assert temp_files(d) == [], (options, temp_files(d))
    if PLATFORM["posix_streams"] and os.path.exists("/dev/full"):
        # A device that is full: the report of the copy into it, and nothing left.
        run = mirdax(["/Q", "/M=1024", "in.txt", "/dev/full"], d)
        expect_error(run, "EInOutError", 'Cannot write file "/dev/full": No space left on device.')
        assert temp_files(d) == []


@case
def an_input_stream_is_read_where_it_is_and_nothing_stays_after_an_error(d):
    os.mkdir(os.path.join(d, "big disk"))
    if PLATFORM["posix_streams"]:
        # While the FIFO is still open the run reads it: nothing but the lock is in /T's directory,
        # no copy of the input.
        fifo = os.path.join(d, "in.fifo")
        os.mkfifo(fifo)
        seen = {}

        def feed():
            with open(fifo, "wb") as f:
                f.write(b"b\n")
                f.flush()
                seen["files"] = sorted(n for n in os.listdir(os.path.join(d, "big disk")) if n != LOCK_FILE)
                f.write(b"a\n")
        thread = threading.Thread(target=feed)
        thread.start()
        run = mirdax(["/Q", "/T=big disk", fifo, "out.txt"], d)
        thread.join()
        assert run.status == 0, run.lines
        assert seen["files"] == [], seen
        assert read(os.path.join(d, "out.txt")) == b"a\r\nb\r\n"
        assert temp_files(os.path.join(d, "big disk")) == []
    write(os.path.join(d, "out.txt"), b"precious\n")
    table = [
        (["/Q", "/S=8,5"], b"long enough line\nshort\n", "EAbort",
         "Illegal sort field: From=8 beyond end of line: \r\nshort."),
        (["/Q"], b"x" * 40000 + b"\n" + b"y" * 10, "EInOutError", "Not a text file or line exceeds buffer size."),
        # Past the first block, in the second run: the error comes where a file's would.
        (["/Q", "/M=1024"], b"\n".join(random_lines(random.Random(5), 30000)) + b"\n" + b"x" * 40000,
         "EInOutError", "Not a text file or line exceeds buffer size."),
        (["/Q", "/F=3"], b"abcdefgh", "EInOutError", "Invalid record length."),
    ]
    for options, data, cls, message in table:
        run = mirdax(options + ["/T=big disk", "-", "out.txt"], d, stdin=data)
        expect_error(run, cls, message)
        assert temp_files(os.path.join(d, "big disk")) == [], options
        assert read(os.path.join(d, "out.txt")) == b"precious\n"


@case
def an_interrupt_ends_a_run_waiting_on_a_pipe(d):
    # The run has read its first block (1 MiB, the reader's store) and reports "Reading..."; the
    # writer then holds the pipe open without writing, so that the run waits in a read of it when
    # the signal comes.
    fifo = os.path.join(d, "in.fifo")
    os.mkfifo(fifo)
    first = b"\n".join(random_lines(random.Random(7), 18000)) + b"\n"
    assert len(first) > 1200000
    for via, signal_number in [("fifo", signal.SIGINT), ("fifo", signal.SIGTERM), ("stdin", signal.SIGINT),
                               ("stdin", signal.SIGHUP)]:
        p = subprocess.Popen([EXE, fifo if via == "fifo" else "-", "out.txt"], cwd=d, stdout=subprocess.PIPE,
                             stdin=subprocess.PIPE if via == "stdin" else subprocess.DEVNULL)
        writer = open(fifo, "wb") if via == "fifo" else p.stdin
        try:
            writer.write(first)
            writer.flush()
            for line in p.stdout:
                if line.rstrip() == b"Reading...":
                    break
            p.send_signal(signal_number)
            assert p.wait(timeout=60) == -signal_number, (via, p.returncode)
        finally:
            writer.close()
            p.stdout.close()
        assert temp_files(d) == [], (via, temp_files(d))
        assert not os.path.exists(os.path.join(d, "out.txt"))


@case
def standard_output_as_the_output_carries_only_records(d):
    recs = [b"x 1", b"b 1", b"x 2", b"a 1"]
    write(os.path.join(d, "in.txt"), crlf(recs))
    outputs = ["-"] + (["/dev/stdout", "/proc/self/fd/1"] if PLATFORM["posix_streams"] else [])
    table = [([], None), (["/S=1,1", "/D"], "dups"), (["/H=1"], None)]
    for options, dedup in table:
        reference = mirdax(options + ["in.txt", "ref.txt"], d)
        expected = read(os.path.join(d, "ref.txt"))
        for output in outputs:
            run = mirdax(options + ["in.txt", output], d, console="stderr")
            assert run.status == 0, (output, run.lines)
            assert run.lines[:-1] == reference.lines[:-1], (output, run.lines)
            assert run.data == expected, (options, output, run.data)
    assert not os.path.exists(os.path.join(d, "-"))
    # Both ends at once, "-" as the first of two arguments is no help request; the quiet console
    # keeps its banner and time on standard error.
    run = mirdax(["-", "-"], d, stdin=b"b\na\n", console="stderr")
    expect_sort(run, simple_progress(2, 2))
    assert run.data == b"a\r\nb\r\n"
    run = mirdax(["/Q", "-", "-"], d, stdin=b"b\na\n", console="stderr")
    expect_lines(run, BANNER + [ELAPSED])
    assert run.data == b"a\r\nb\r\n"
    # The duplicates on standard output: the console moves as well.
    run = mirdax(["/Q", "/S=1,1", "/D=-", "in.txt", "out.txt"], d, console="stderr")
    expect_lines(run, BANNER + [ELAPSED])
    assert run.data == crlf([b"x 2"]) and read(os.path.join(d, "out.txt")) == crlf([b"a 1", b"b 1", b"x 1"])
    # The error report too, and nothing reaches the data stream.
    run = mirdax(["/X=1,2", "in.txt", "-"], d, console="stderr")
    expect_error(run, "EAbort", "Invalid argument X.")
    assert run.data == b""
    # A file named "-" is still reached through a path.
    write(os.path.join(d, "-"), b"d\nc\n")
    run = mirdax(["/Q", "./-", "./-"], d)
    assert run.status == 0 and read(os.path.join(d, "-")) == b"c\r\nd\r\n"


@case
def standard_output_redirected_to_the_output_file(d):
    # The same file as descriptor 1 is standard output: written through it, never replaced.
    write(os.path.join(d, "in.txt"), b"b\na\n")
    with open(os.path.join(d, "out.txt"), "wb") as out:
        p = subprocess.run([EXE, "in.txt", "out.txt"], cwd=d, stdout=out, stderr=subprocess.PIPE, timeout=60,
                           env=dict(os.environ, LC_ALL="C"))
    assert p.returncode == 0, p.stderr
    assert read(os.path.join(d, "out.txt")) == b"a\r\nb\r\n"
    lines = p.stderr.decode("latin-1").split("\n")
    assert lines[:len(BANNER)] == BANNER and lines[-2].startswith("Elapsed time: "), lines
    with open(os.path.join(d, "log.txt"), "wb") as log:
        log.write(b"kept\n")
    with open(os.path.join(d, "log.txt"), "ab") as log:
        p = subprocess.run([EXE, "/Q", "in.txt", "-"], cwd=d, stdout=log, stderr=subprocess.PIPE, timeout=60)
    assert p.returncode == 0 and read(os.path.join(d, "log.txt")) == b"kept\na\r\nb\r\n", "appended where it stands"


@case
def console_on_standard_output_when_the_output_is_a_file(d):
    write(os.path.join(d, "in.txt"), b"b\na\n")
    for output in ["out.txt", "-out.txt", "./-"]:
        run = mirdax(["in.txt", output], d)
        expect_sort(run, simple_progress(2, 2))


def shell_names():
    """(input name, output name, switches, environment): each name must reach the file system
    whole. Non-ASCII names are UTF-8, which wine passes on only under a UTF-8 locale."""
    utf8 = {"LC_ALL": "C.UTF-8"}
    names = [
        ("my data.txt", "my sorted.txt", [], None),
        ("  lead.txt", "-out put.txt", [], None),
        ("-dash.txt", "--.txt", ["/Q"], None),
        ("\u00fcber daten.txt", "\u0432\u044b\u0445\u043e\u0434 \u0444\u0430\u0439\u043b.txt", [], utf8),
        ("in.txt", "out.txt", ["/D=my dups.txt", "/S=1,1"], None),
        ("in.txt", "out.txt", ["/D=\u0434\u0443\u0431\u043b\u0438 \u00e9.txt", "/S=1,1"], utf8),
        ("in.txt", "out.txt", ["/T=big disk", "/M=1024"], None),
    ]
    if PLATFORM["posix_streams"]:
        # Windows drops blanks at the end of a name, and takes no double quote or tab in one.
        names += [
            ("  lead and trail  ", "trail.txt ", [], None),
            ("a\tb.txt", "out.txt", [], None),
            ('say "hi".txt', 'a b".txt', [], None),
            ('"quoted name"', "out.txt", [], None),
        ]
    return names


@case
def arguments_with_blanks_quotes_dashes_and_other_letters_stay_whole(d):
    os.mkdir(os.path.join(d, "big disk"))
    recs = [b"b %d" % i for i in range(30)] + [b"a %d" % i for i in range(30)]
    for source, target, switches, env in shell_names():
        what = (source, target, switches)
        write(os.path.join(d, source), crlf(recs))
        run = mirdax(switches + [source, target], d, env=env)
        assert run.status == 0, (what, run.lines)
        got = read(os.path.join(d, target))
        if any(s.startswith("/D") for s in switches):
            dup = switches[0][3:]
            assert [r[:1] for r in got.split(b"\r\n")] == [b"a", b"b", b""], what
            assert len(read(os.path.join(d, dup)).split(b"\r\n")) == len(recs) - 2 + 1, what
            assert not os.path.exists(os.path.join(d, dup.split(" ")[0])), what
        else:
            assert got == crlf(sorted(recs)), what
        assert temp_files(d) == [] and temp_files(os.path.join(d, "big disk")) == [], what
        for name in (source, target):
            os.remove(os.path.join(d, name))
    # A path from the root: a leading "/" in the two names is no switch.
    tree = os.path.join(d, "my dir")
    os.mkdir(tree)
    write(os.path.join(tree, "in file.txt"), b"b\na\n")
    run = mirdax(["/Q", os.path.join(tree, "in file.txt"), os.path.join(tree, "out file.txt")], d)
    assert run.status == 0 and read(os.path.join(tree, "out file.txt")) == b"a\r\nb\r\n", run.lines
    # A missing name is reported whole.
    expect_error(mirdax(["no such file.txt", "out.txt"], d), "EAbort", "File no such file.txt not found.")
    run = mirdax(["\u0444\u0430\u0439\u043b.txt", "out.txt"], d, env={"LC_ALL": "C.UTF-8"})
    expect_error(run, "EAbort", "File %s not found." % "\u0444\u0430\u0439\u043b.txt".encode().decode("latin-1"))
    if PLATFORM["posix_streams"]:
        # The argument's own bytes are the name: a line feed at its end is not trimmed away.
        write(os.path.join(d, "keep.txt"), b"precious\n")
        write(os.path.join(d, "in.txt"), b"b\na\n")
        run = mirdax(["/Q", "in.txt", "keep.txt\n"], d)
        assert run.status == 0, run.lines
        assert read(os.path.join(d, "keep.txt")) == b"precious\n"
        assert read(os.path.join(d, "keep.txt\n")) == b"a\r\nb\r\n"


@case
def help_extension_shows_the_screen_without_its_pause(d):
    run = mirdax(["--help"], d, preexec=close_standard_input)
    assert run.status == 0, run.lines
    expect_lines(run, BANNER + HELP_WHOLE)
    if not terminal_usable("help_extension_shows_the_screen_without_its_pause"):
        return
    # On a terminal too; the other help requests pause there, and a read that fails at the pause
    # is an error.
    term = on_terminal(["--help"], d, stdin=subprocess.DEVNULL, preexec=close_standard_input)
    assert term.status == 0 and term.screen == BANNER + HELP_WHOLE, term.screen
    directory = os.open(d, os.O_RDONLY)
    try:
        for arg, stdin, preexec, reason in [("/?", subprocess.DEVNULL, close_standard_input, PLATFORM["stdin_closed"]),
                                            ("-HELP", directory, None, PLATFORM["stdin_directory"])]:
            term = on_terminal([arg], d, stdin=stdin, preexec=preexec)
            assert term.status == 1, (arg, term.screen)
            head = BANNER + HELP[:HELP.index("Options:")]
            assert term.screen[:len(head)] == head, (arg, term.screen)
            assert re.match(r"Exception EInOutError in module %s at [0-9A-F]{8}\.$" % PLATFORM["module"],
                            term.screen[len(head)]), term.screen
            assert term.screen[len(head) + 1:] == ["Cannot read from standard input: %s." % reason], term.screen
    finally:
        os.close(directory)


@case
def help_into_a_pipe_ends_at_once_on_a_terminal(d):
    if not terminal_usable("help_into_a_pipe_ends_at_once_on_a_terminal"):
        return
    # Standard input is the terminal, where nobody types: the screen goes whole into the pipe.
    # A reader that stops early ends the program at once, with the status of an error whose report
    # has nowhere to go.
    for pipeline, shown in [('"$0" /? | cat', BANNER + HELP_WHOLE), ('"$0" | head -n 3', BANNER),
                            ('"$0" -HELP | head -n 1', [""])]:
        term = on_terminal([], d, command=["bash", "-c", pipeline + '; echo "status ${PIPESTATUS[0]}"', EXE])
        assert term.screen[:-1] == shown, (pipeline, term.screen)
        assert term.screen[-1] in ("status 0", "status 1"), (pipeline, term.screen)


# ---------------------------------------------------------------- merge failures and threads

@case
def group_of_empty_runs_whose_target_cannot_be_created(d):
    # Blank lines count 10 bytes each: two full runs, both empty under /B, merged into run 2.
    write(os.path.join(d, "in.txt"), b"\n" * 220000)
    os.mkdir(os.path.join(d, "$Mirdax2.tmp"))
    run = mirdax(["/B", "/M=1024", "/W=2", "in.txt", "out.txt"], d)
    assert run.status == 1, run.lines[-3:]
    tail = PLATFORM["eol"].join(["Begin 2-way merging files 0-1...", "Merging files 0 - 1 into 2",
                                 "Exception EInOutError in module %s at " % PLATFORM["module"]])
    assert tail in run.text, run.text[-300:]
    assert re.search(r'at [0-9A-F]{8}\.\nMerge failed: Cannot create file "\$Mirdax2\.tmp": .+$', run.text), run.text[-200:]
    assert "record(s) written" not in run.text
    assert not os.path.exists(os.path.join(d, "out.txt")), "nothing is placed"
    assert os.path.isdir(os.path.join(d, "$Mirdax2.tmp")), "a directory that is not the run's stays"
    assert temp_files(d) == ["$Mirdax2.tmp"], "the run files are removed"


@case
def too_little_address_space_for_threads_is_a_report_or_a_sort(d):
    if WINDOWS:
        return
    rng = random.Random(7)
    lines = [b"%020d %s" % (rng.randrange(10 ** 19), b"x" * rng.randrange(40)) for _ in range(400000)]
    write(os.path.join(d, "in.txt"), b"\n".join(lines) + b"\n")
    expected = crlf(sorted(lines))
    for limit in [60000, 150000, 300000, 600000]:
        p = subprocess.run(["bash", "-c", 'ulimit -v %d; exec "$0" /Q in.txt out.txt' % limit, EXE], cwd=d,
                           capture_output=True, timeout=300)
        text = p.stdout.decode("latin-1")
        if p.returncode not in (0, 1) and b"Perhaps you're using ulimit -v" in p.stderr:
            print("skipped too_little_address_space_for_threads_is_a_report_or_a_sort: a sanitizer build cannot "
                  "reserve its shadow memory under a limit")
            return
        assert p.returncode in (0, 1), "limit %d KiB: status %d, %r %r" % (limit, p.returncode, text[-200:], p.stderr)
        if p.returncode == 0:
            assert read(os.path.join(d, "out.txt")) == expected, "limit %d KiB: wrong output" % limit
        else:
            assert re.search(r"Exception E\w+ in module mirdax at [0-9A-F]{8}\.\n", text), text[-200:]
        if os.path.exists(os.path.join(d, "out.txt")):
            os.remove(os.path.join(d, "out.txt"))
        for name in temp_files(d):
            os.remove(os.path.join(d, name))


# ---------------------------------------------------------------- replacing files, name clashes

def snapshot(directory):
    """Every file below directory with its bytes (links as the name they point to)."""
    files = {}
    for root, dirs, names in os.walk(directory):
        for name in names + [n for n in dirs if os.path.islink(os.path.join(root, n))]:
            path = os.path.join(root, name)
            files[os.path.relpath(path, directory)] = ("->" + os.readlink(path)) if os.path.islink(path) else read(path)
    return files


def partial_files(directory):
    return [n for n in os.listdir(directory) if ".mirdax-" in n]


def posix_only(name):
    if WINDOWS:
        print("skipped %s: POSIX permission bits, links and FIFOs" % name)
    return not WINDOWS


@case
def name_clashes_are_refused_before_anything_is_read(d):
    sep = PLATFORM["sep"]
    os.mkdir(os.path.join(d, "runs"))
    write(os.path.join(d, "in.txt"), b"b\na\nb\n")
    write(os.path.join(d, "out.txt"), b"precious\n")
    write(os.path.join(d, "$Mirdax0.tmp"), b"a record that is no run\n")
    write(os.path.join(d, "runs", "$Mirdax.in"), b"left by a killed run\n")
    long_name = "x" * 300
    write(os.path.join(d, long_name[:255]), b"unrelated file\n")
    missing = "File not found" if WINDOWS else "No such file or directory"  # Wine's words on Windows
    table = [
        (["/D=out.txt", "in.txt", "out.txt"], "Duplicate file out.txt is the output file out.txt."),
        (["/D=." + sep + "out.txt", "in.txt", "out.txt"], "Duplicate file ." + sep + "out.txt is the output file out.txt."),
        (["/D=new.txt", "in.txt", "new.txt"], "Duplicate file new.txt is the output file new.txt."),
        (["/D=in.txt", "in.txt", "out.txt"], "Duplicate file in.txt is the input file in.txt."),
        (["/D=in.txt", "in.txt", "in.txt"], "Duplicate file in.txt is the output file in.txt."),
        (["/D=$Mirdax.tmp", "in.txt", "out.txt"], "Duplicate file $Mirdax.tmp is the temporary file $Mirdax.tmp."),
        (["/T=runs", "/D=runs" + sep + "$Mirdax3.tmp", "in.txt", "out.txt"],
         "Duplicate file runs%s$Mirdax3.tmp is the temporary file runs%s$Mirdax3.tmp." % (sep, sep)),
        (["/D=nodir" + sep + "dups.txt", "in.txt", "out.txt"],
         "Duplicate file nodir%sdups.txt cannot be created: %s." % (sep, missing)),
        (["/M=1024", "$Mirdax0.tmp", "out.txt"], "Input file $Mirdax0.tmp is the temporary file $Mirdax0.tmp."),
        (["/D", "in.txt", "$Mirdax.tmp"], "Output file $Mirdax.tmp is the temporary file $Mirdax.tmp."),
        (["/H=1", "in.txt", "$Mirdax.tmp"], "Output file $Mirdax.tmp is the temporary file $Mirdax.tmp."),
        (["in.txt", "$Mirdax.lck"], "Output file $Mirdax.lck is the lock file $Mirdax.lck."),
        (["/D=$Mirdax.lck", "in.txt", "out.txt"], "Duplicate file $Mirdax.lck is the lock file $Mirdax.lck."),
        (["/T=runs", "in.txt", "runs" + sep + "$Mirdax.in"],
         "Output file runs%s$Mirdax.in is the temporary file runs%s$Mirdax.in." % (sep, sep)),
        (["/T=runs", "runs" + sep + "$Mirdax.in", "out.txt"],
         "Input file runs%s$Mirdax.in is the temporary file runs%s$Mirdax.in." % (sep, sep)),
        (["/T=runs", "in.txt", "runs" + sep + "$Mirdax3.tmp"],
         "Output file runs%s$Mirdax3.tmp is the temporary file runs%s$Mirdax3.tmp." % (sep, sep)),
        (["/D=" + long_name, "in.txt", "out.txt"], "Duplicate file name too long /D=."),
        (["/T=" + long_name, "in.txt", "out.txt"], "Temporary file path too long /T=."),
    ]
    before = snapshot(d)
    for args, message in table:
        try:
            expect_error(mirdax(args, d), "EAbort", message)
        except AssertionError as e:
            raise AssertionError("%s: %s" % (args, e))
        assert snapshot(d) == before, args
    run = mirdax(["/Q", "/D=dups.txt", "in.txt", "out.txt"], d)
    assert run.status == 0 and read(os.path.join(d, "dups.txt")) == b"b\r\n", "a duplicate file apart from the others"


@case
def output_replaced_in_one_step_without_partial_files(d):
    write(os.path.join(d, "in.txt"), b"c\nb\na\nb\n")
    for args in (["in.txt", "out.txt"], ["/D=dups.txt", "in.txt", "out.txt"], ["/H=1", "in.txt", "out.txt"]):
        write(os.path.join(d, "out.txt"), b"old content that is longer than the result\n")
        write(os.path.join(d, "dups.txt"), b"old duplicates\n")
        run = mirdax(["/Q"] + args, d)
        assert run.status == 0, (args, run.lines)
        expected = {"in.txt": b"a\r\nb\r\nb\r\nc\r\n", "/D=dups.txt": b"a\r\nb\r\nc\r\n", "/H=1": b"c\r\na\r\nb\r\nb\r\n"}
        assert read(os.path.join(d, "out.txt")) == expected[args[0]], args
        assert read(os.path.join(d, "dups.txt")) == (b"b\r\n" if args[0].startswith("/D") else b"old duplicates\n")
        assert partial_files(d) == [] and temp_files(d) == [], args
    # A standard output that is closed ends the run before anything is read, the old output intact.
    write(os.path.join(d, "out.txt"), b"precious\n")
    r, w = os.pipe()
    os.close(r)
    p = subprocess.run(RUNNER + [EXE, "/D=dups.txt", "in.txt", "out.txt"], cwd=d, stdout=w, stderr=subprocess.PIPE,
                       timeout=60)
    os.close(w)
    assert p.returncode == 1 and read(os.path.join(d, "out.txt")) == b"precious\n"
    assert partial_files(d) == []


@case
def output_keeps_its_permission_bits_and_its_links(d):
    if not posix_only("output_keeps_its_permission_bits_and_its_links"):
        return
    data = os.path.join(d, "data")
    os.mkdir(data)
    write(os.path.join(d, "in.txt"), b"b\na\nb\n")
    for args in (["/Q", "in.txt", "in.txt"], ["/Q", "/D", "in.txt", "in.txt"]):
        write(os.path.join(d, "in.txt"), b"b\na\nb\n")
        os.chmod(os.path.join(d, "in.txt"), 0o600)
        assert mirdax(args, d).status == 0, args
        assert os.stat(os.path.join(d, "in.txt")).st_mode & 0o7777 == 0o600, args
    old = os.umask(0o027)
    try:
        assert mirdax(["/Q", "in.txt", "new.txt"], d).status == 0
        assert mirdax(["/Q", "/D=newdups.txt", "in.txt", "new2.txt"], d).status == 0
    finally:
        os.umask(old)
    for name in ("new.txt", "new2.txt", "newdups.txt"):
        assert os.stat(os.path.join(d, name)).st_mode & 0o7777 == 0o640, name
    # Links stay links; their targets receive the result, a dangling link's target is created.
    write(os.path.join(d, "in.txt"), b"b\na\nb\n")
    os.symlink(os.path.join("data", "real.txt"), os.path.join(d, "link.txt"))
    write(os.path.join(data, "real.txt"), b"old\n")
    os.chmod(os.path.join(data, "real.txt"), 0o640)
    os.symlink(os.path.join("data", "dups.txt"), os.path.join(d, "duplink.txt"))
    os.symlink(os.path.join("data", "created.txt"), os.path.join(d, "dangling.txt"))
    for args, link, target, content in [
        (["/Q", "in.txt", "link.txt"], "link.txt", "real.txt", b"a\r\nb\r\nb\r\n"),
        (["/Q", "/D=duplink.txt", "in.txt", "link.txt"], "duplink.txt", "dups.txt", b"b\r\n"),
        (["/Q", "in.txt", "dangling.txt"], "dangling.txt", "created.txt", b"a\r\nb\r\nb\r\n"),
    ]:
        assert mirdax(args, d).status == 0, args
        assert os.path.islink(os.path.join(d, link)), link
        assert read(os.path.join(data, target)) == content, args
    assert read(os.path.join(data, "real.txt")) == b"a\r\nb\r\n"  # the /D run wrote it last
    assert os.stat(os.path.join(data, "real.txt")).st_mode & 0o7777 == 0o640
    assert partial_files(d) == [] and partial_files(data) == []


def program_for_another_user(d):
    """A copy of the program that an unprivileged user can run and reach d with, wherever the
    checkout is (root's home, a 0700 directory)."""
    os.chmod(d, 0o755)
    path = os.path.join(d, "bin", os.path.basename(EXE))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    shutil.copy2(EXE, path)
    os.chmod(os.path.dirname(path), 0o755)
    os.chmod(path, 0o755)
    return path


@case
def write_protected_output_is_refused(d):
    # Root may write any file, as with other tools; the refusal is for the user who may not. On
    # POSIX the run is made as "nobody" when the suite runs as root; on Windows a file without
    # write permission carries the read-only attribute.
    work = os.path.join(d, "work")
    os.mkdir(work)
    os.chmod(work, 0o777)
    as_user = {}
    program = EXE
    if not WINDOWS and os.geteuid() == 0:
        as_user = {"user": 65534, "group": 65534, "extra_groups": []}
        program = program_for_another_user(d)
    write(os.path.join(work, "in.txt"), b"b\na\nb\n")
    for name in ("out.txt", "dups.txt"):
        write(os.path.join(work, name), b"protected\n")
        if as_user:
            os.chown(os.path.join(work, name), 65534, 65534)
    for args, protected, message in [
        (["in.txt", "out.txt"], "out.txt", "Output file out.txt is write-protected."),
        (["/D=dups.txt", "in.txt", "new.txt"], "dups.txt", "Duplicate file dups.txt is write-protected."),
    ]:
        os.chmod(os.path.join(work, protected), 0o444)
        p = subprocess.run(RUNNER + [program] + args, cwd=work, capture_output=True, timeout=300,
                           env=dict(os.environ, LC_ALL="C"), **as_user)
        expect_error(Run(p.returncode, p.stdout.decode("latin-1")[:-len(PLATFORM["eol"])]), "EAbort", message)
        assert read(os.path.join(work, protected)) == b"protected\n"
        assert sorted(os.listdir(work)) == ["dups.txt", "in.txt", "out.txt"], os.listdir(work)
        os.chmod(os.path.join(work, protected), 0o644)


@case
def a_reader_that_goes_away_ends_the_run_as_a_pipe_writer(d):
    # Standard output, /D=- and a FIFO output: the run stops, removes everything it made (the
    # result too) and ends by SIGPIPE without a message. The FIFO is not opened again for a second
    # copy. A console whose pipe closes is an error with its report.
    if not posix_only("a_reader_that_goes_away_ends_the_run_as_a_pipe_writer"):
        return
    rng = random.Random(3)
    # About 3.4 MB, every line twice, so that the duplicates alone are a stream of 1.7 MB.
    write(os.path.join(d, "in.txt"), b"\n".join(random_lines(rng, 20000) * 2) + b"\n")
    fifo = os.path.join(d, "out.fifo")
    os.mkfifo(fifo)
    before = sorted(os.listdir(d))
    for args, via in [(["in.txt", "-"], "stdout"), (["/H=1", "in.txt", "-"], "stdout"),
                      (["/D=-", "in.txt", "uniq.txt"], "stdout"), (["/Q", "in.txt", "out.fifo"], "fifo"),
                      (["/Q", "/D", "in.txt", "out.fifo"], "fifo")]:
        p = subprocess.Popen([EXE, "/M=1024"] + args, cwd=d, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             env=dict(os.environ, LC_ALL="C"))
        if via == "fifo":
            with open(fifo, "rb") as reader:
                got = reader.read(100000)
        else:
            got = p.stdout.read(100000)
            p.stdout.close()
        assert len(got) == 100000, args
        try:
            p.wait(timeout=60)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
            raise AssertionError("%r: the program still runs" % args)
        err = p.stderr.read()
        assert p.returncode == -signal.SIGPIPE, (args, p.returncode, err[-300:])
        console = err if via == "stdout" else p.stdout.read()
        assert b"Exception" not in console, (args, console[-300:])
        assert sorted(os.listdir(d)) == before, (args, sorted(os.listdir(d)))
    r, w = os.pipe()
    os.close(r)
    p = subprocess.run([EXE, "/M=1024", "in.txt", "out.txt"], cwd=d, stdout=w, stderr=subprocess.PIPE, timeout=60)
    os.close(w)
    assert p.returncode == 1 and sorted(os.listdir(d)) == before, (p.returncode, os.listdir(d))


# ---------------------------------------------------------------- shared directories and interrupts

def big_input(d, lines=300000, seed=3):
    rng = random.Random(seed)
    recs = [b"%012d %s" % (rng.randrange(10 ** 11), b"y" * rng.randrange(60)) for _ in range(lines)]
    write(os.path.join(d, "in.txt"), b"\n".join(recs) + b"\n")
    return recs


@case
def concurrent_jobs_in_one_directory_each_sort_their_own_input(d):
    if WINDOWS:
        return  # several processes under one wine server: covered by the unit tests of the lock
    for jobs in (2, 4):
        procs = []
        expected = []
        for j in range(jobs):
            sub = os.path.join(d, "in%d" % j)
            os.makedirs(sub, exist_ok=True)
            recs = big_input(sub, lines=120000, seed=100 + j)
            expected.append(crlf(sorted(recs)))
            # All jobs share d as their temporary directory; several runs each at /M=1024.
            procs.append(subprocess.Popen([EXE, "/M=1024", "/T=" + d, os.path.join(sub, "in.txt"),
                                           os.path.join(sub, "out.txt")], stdout=subprocess.PIPE,
                                          stderr=subprocess.PIPE, env=dict(os.environ, LC_ALL="C")))
        for j, p in enumerate(procs):
            out, err = p.communicate(timeout=300)
            assert p.returncode == 0, (j, out[-300:], err)
            assert read(os.path.join(d, "in%d" % j, "out.txt")) == expected[j], "job %d: wrong output" % j
        assert temp_files(d) == [] and not os.path.exists(os.path.join(d, LOCK_FILE)), os.listdir(d)


@case
def concurrent_jobs_reading_standard_input_keep_their_inputs_apart(d):
    if WINDOWS:
        return  # as above
    rng = random.Random(11)
    inputs = [b"".join(b"%08d job %d\n" % (rng.randrange(10 ** 8), j) for _ in range(20000)) for j in range(2)]
    procs = [subprocess.Popen([EXE, "/Q", "-", "out%d.txt" % j], cwd=d, stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE) for j in range(2)]
    # Both jobs get their first bytes before either input ends, so both want the directory at once:
    # the one that does not hold it says that it waits (on standard error, under /Q) while the
    # other has its first bytes. The rest is fed on threads of its own: whichever job waits for the
    # other, no feed holds up both.
    for p, data in zip(procs, inputs):
        p.stdin.write(data[:20000])
        p.stdin.flush()
    told = [b"", b""]
    waiting = b"Waiting for another Mirdax run using the current directory...\n"

    def one_waits():
        ready, _, _ = select.select([p.stderr for p in procs], [], [], 0)
        for j, p in enumerate(procs):
            if p.stderr in ready:
                chunk = os.read(p.stderr.fileno(), 4096)
                assert chunk, (j, told[j], "standard error closed before the other job was waited for")
                told[j] += chunk
        return any(waiting in t for t in told)
    wait_until(one_waits, "one job waiting for the other's directory")
    results = [None, None]

    def finish(j):
        out, err = procs[j].communicate(inputs[j][20000:], timeout=120)
        results[j] = out, told[j] + err

    feeds = [threading.Thread(target=finish, args=(j,)) for j in range(2)]
    for feed in feeds:
        feed.start()
    for feed in feeds:
        feed.join()
    for j, (p, data) in enumerate(zip(procs, inputs)):
        assert p.returncode == 0, (j, results[j])
        expected = crlf(sorted(data.splitlines()))
        assert read(os.path.join(d, "out%d.txt" % j)) == expected, "job %d sorted another job's input" % j
    assert temp_files(d) == [], temp_files(d)


@case
def ctrl_c_at_the_help_pause_breaks_off(d):
    # The pause is a terminal's; the terminal's own Ctrl-C would go to the whole process group.
    if not terminal_usable("ctrl_c_at_the_help_pause_breaks_off"):
        return
    interrupt = lambda p, master: p.send_signal(signal.SIGINT)
    term = on_terminal([], d, reply=(b"Ctrl-C to break.\r\n", interrupt))
    assert term.status == -signal.SIGINT, term.status
    assert term.screen == BANNER + HELP[:HELP.index("Options:")], "the options after the pause are not shown"


@case
def interrupt_while_a_fifo_waits_for_its_writer(d):
    if WINDOWS:
        return  # no POSIX signals or FIFOs
    os.mkfifo(os.path.join(d, "in.fifo"))
    p = subprocess.Popen([EXE, "in.fifo", "out.txt"], cwd=d, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    # The open of the FIFO waits for a writer that never comes: the kernel's wait for the other end.
    wait_until(lambda: sleeps_in(p.pid, ("wait_for_partner", "fifo_open")), "the program waiting in the FIFO's open")
    p.send_signal(signal.SIGTERM)
    try:
        status = p.wait(timeout=30)
    finally:
        p.kill()
    assert status == -signal.SIGTERM, status
    assert temp_files(d) == [] and not os.path.exists(os.path.join(d, "out.txt"))


def interrupted(d, args, moment, sig=signal.SIGINT):
    """Starts the program, sends sig once a console line starts with moment, returns (status, lines)."""
    p = subprocess.Popen([EXE] + args, cwd=d, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         env=dict(os.environ, LC_ALL="C"))
    lines = []
    sent = False
    for raw in p.stdout:
        line = raw.decode("latin-1").rstrip("\n")
        lines.append(line)
        if not sent and line.startswith(moment):
            p.send_signal(sig)
            sent = True
    p.wait(timeout=120)
    assert sent, "the job never reached %r: %r" % (moment, lines[-3:])
    return p.returncode, lines


@case
def interrupt_at_each_moment_cleans_up_and_ends_by_the_signal(d):
    if WINDOWS:
        return  # no POSIX signals; the console control handler is not reachable under wine's pipes
    recs = big_input(d, lines=400000)
    original = read(os.path.join(d, "in.txt"))
    moments = [
        ("reading", [], "Reading...", signal.SIGINT),
        ("writing a run", [], "Sorting/Writing to file 3...", signal.SIGTERM),
        ("a merge group", [], "Merging files 5 - 9", signal.SIGHUP),
        ("the duplicate pass", ["/D=dups.txt"], "Processing last file...", signal.SIGINT),
    ]
    for name, extra, moment, sig in moments:
        write(os.path.join(d, "out.txt"), b"precious\n")
        status, lines = interrupted(d, ["/M=1024"] + extra + ["in.txt", "out.txt"], moment, sig)
        assert status == -sig, "%s: status %r, %r" % (name, status, lines[-3:])
        assert read(os.path.join(d, "in.txt")) == original, name
        kept = [l for l in lines if l.startswith("Interrupted: the sorted result is kept in ")]
        left = temp_files(d)
        assert not [n for n in left if re.match(r"\$Mirdax\d+\.tmp$", n)], "%s: run files left: %r" % (name, left)
        # The merged result stays exactly when the console says so, and then it is complete.
        assert ("$Mirdax.tmp" in left) == bool(kept), (name, left, kept)
        if kept:
            assert read(os.path.join(d, "$Mirdax.tmp")) == crlf(sorted(recs)), name
            os.remove(os.path.join(d, "$Mirdax.tmp"))
        assert read(os.path.join(d, "out.txt")) == b"precious\n", "%s: the old output is lost" % name
        assert not [n for n in os.listdir(d) if ".mirdax-" in n], "%s: a partial output stays" % name
        assert not os.path.exists(os.path.join(d, "dups.txt")), name


@case
def temporary_files_are_the_owners_only(d):
    if WINDOWS:
        return  # files take their directory's access rights there
    big_input(d, lines=60000)
    seen = set()
    p = subprocess.Popen([EXE, "/M=1024", "/D=dups.txt", "in.txt", "out.txt"], cwd=d, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, env=dict(os.environ, LC_ALL="C"))
    for raw in p.stdout:
        if raw.startswith(b"Merging files") or raw.startswith(b"Processing last file"):
            for n in os.listdir(d):
                if n.startswith("$Mirdax"):
                    try:
                        seen.add((n, os.stat(os.path.join(d, n)).st_mode & 0o777))
                    except FileNotFoundError:
                        pass
    assert p.wait(timeout=120) == 0
    # The lock file holds nothing, and every user of the directory must be able to open it.
    assert seen and all(mode == (0o644 if n == LOCK_FILE else 0o600) for n, mode in seen), seen
    assert any(n == "$Mirdax.tmp" for n, _ in seen) and any(n == LOCK_FILE for n, _ in seen), seen


# ---------------------------------------------------------------- merging ahead
# Where the job has two CPUs or more and the budget's margin (a quarter) holds a merge's buffers,
# each group of run files that the cascade merges first is merged while later runs are read, into a
# file named after its runs ($Mirdax0-4.tmp), renamed to the group's number when the cascade gets
# there. The console shows the same lines either way.

AHEAD_BUDGET = 9216  # KiB: about the least whose margin holds a 5-way merge's buffers


def ahead_names(names):
    return [n for n in names if re.fullmatch(r"\$Mirdax\d+-\d+\.tmp", n)]


def groups_ahead(progress, ways):
    """The files of the groups that can be merged ahead: every whole group of run files."""
    runs = sum(line.startswith("Sorting/Writing to file ") for line in progress)
    return ["$Mirdax%d-%d.tmp" % (k * ways, k * ways + ways - 1) for k in range(runs // ways)]


def stream_console(p):
    """The console text of a run whose records went to standard output, from its standard error."""
    text = p.stderr.decode("latin-1")
    eol = PLATFORM["eol"]
    assert text.endswith(eol), "console text must end in a line break: %r" % text[-80:]
    return Run(p.returncode, text[:-len(eol)])


@case
def groups_merged_while_later_runs_are_read_give_the_models_output(d):
    # Lines of about 1000 bytes, some 9300 to a run at the budget: seven runs, so that a group of
    # five or of two is complete while runs are still read. The last 10 MiB repeat the first lines,
    # duplicates whose copies lie in runs of other groups.
    data = generated("len1000", 50, 21) + generated("len1000", 10, 21)
    write(os.path.join(d, "in.txt"), data)
    recs = data.split(b"\n")[:-1]
    tmp = os.path.join(d, "runs")  # not "tmp": /T=TMP names the system's directory
    os.mkdir(tmp)
    # The merge ahead takes a thread beside the reading: with one CPU the groups wait for the end.
    ahead = cpu_count() >= 2
    unwatched = False
    for ways in (5, 2):
        models = {}
        for name, options, model_options in [("plain", [], {}), ("/H=2", ["/H=2"], {"headers": 2}),
                                             ("/D", ["/D"], {"dedup": True}),
                                             ("/D=file", ["/D=dups.txt"], {"dedup": True}),
                                             ("- as the output", [], {})]:
            what = "/W=%d, %s" % (ways, name)
            known = tuple(sorted(model_options.items()))
            if known not in models:
                models[known] = model.sort_job(recs, limit=AHEAD_BUDGET * 1024, ways=ways, **model_options)
            out, dups, progress = models[known]
            assert sum(l.startswith("Sorting/Writing") for l in progress) > ways, what
            args = ["/M=%d" % AHEAD_BUDGET] + ([] if ways == 5 else ["/W=%d" % ways]) + ["/T=runs"] + options
            watch = CreatedNames(tmp)
            try:
                if name == "- as the output":
                    # Standard output redirected to a file: the last group writes into it.
                    with open(os.path.join(d, "stdout.txt"), "wb") as f:
                        p = subprocess.run(RUNNER + [EXE] + args + ["in.txt", "-"], cwd=d, stdout=f,
                                           stderr=subprocess.PIPE, timeout=300, env=dict(os.environ, LC_ALL="C"))
                    run, got = stream_console(p), read(os.path.join(d, "stdout.txt"))
                else:
                    run = mirdax(args + ["in.txt", "out.txt"], d)
                    got = read(os.path.join(d, "out.txt"))
                created = ahead_names(watch.seen()) if watch.usable() else None
            finally:
                watch.close()
            expect_sort(run, progress)
            assert got == crlf(out), what
            if model_options.get("dedup"):
                assert len(dups) > 10000, what
            if name == "/D=file":
                assert read(os.path.join(d, "dups.txt")) == crlf(dups), what
            assert temp_files(tmp) == [], (what, temp_files(tmp))
            if created is None:
                unwatched = True
            else:
                expected = groups_ahead(progress, ways) if ahead else []
                assert created == expected, (what, "%d CPU(s)" % cpu_count(), created, expected)
    if unwatched:
        print("note    groups_merged_while_later_runs_are_read_give_the_models_output: no inotify here, so the "
              "outputs are checked but not whether groups were merged ahead")


def groups_merged_whole(directory):
    """The files of groups merged ahead whose merge is done: their run files are gone."""
    names = os.listdir(directory)
    done = []
    for name in ahead_names(names):
        first, last = map(int, re.findall(r"\d+", name))
        if not any("$Mirdax%d.tmp" % n in names for n in range(first, last + 1)):
            done.append(name)
    return done


@case
def an_interrupt_while_a_group_is_merged_ahead_leaves_nothing(d):
    if not posix_only("an_interrupt_while_a_group_is_merged_ahead_leaves_nothing"):
        return
    if cpu_count() < 2:
        print("skipped an_interrupt_while_a_group_is_merged_ahead_leaves_nothing: a merge ahead needs two CPUs, "
              "this run has %d" % cpu_count())
        return
    # Thirteen runs at the budget: groups of two are merged ahead from the second run on, with most
    # of the input still to read. The signal comes once a group's file is there (most often while
    # its merge runs: the merge's own failure removes it), and once a group is merged whole and
    # waits for the cascade (only the merge ahead's end removes it).
    data = generated("len1000", 120, 5)
    write(os.path.join(d, "in.txt"), data)
    tmp, outputs = os.path.join(d, "runs"), os.path.join(d, "out")
    os.mkdir(tmp)
    os.mkdir(outputs)
    for moment, seen_at in [("a group's file is there", lambda: ahead_names(os.listdir(tmp))),
                            ("a group is merged whole", lambda: groups_merged_whole(tmp))]:
        p = subprocess.Popen([EXE, "/M=%d" % AHEAD_BUDGET, "/W=2", "/T=runs", "in.txt", os.path.join("out", "out.txt")],
                             cwd=d, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=dict(os.environ, LC_ALL="C"))
        try:
            def reached():
                assert p.poll() is None, "%s: the run ended first: %r" % (moment, p.communicate()[0][-300:])
                return seen_at()
            seen = wait_until(reached, moment)
            p.send_signal(signal.SIGINT)
            out, err = p.communicate(timeout=120)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
        assert p.returncode == -signal.SIGINT, (moment, p.returncode, seen, out[-300:], err)
        assert b"Interrupted: the sorted result is kept" not in out, (moment, out[-300:])
        assert read(os.path.join(d, "in.txt")) == data, "%s: the input is changed" % moment
        assert os.listdir(tmp) == [], (moment, seen, os.listdir(tmp))
        assert os.listdir(outputs) == [], (moment, os.listdir(outputs))


# ---------------------------------------------------------------- what a run leaves

def own_files(d):
    """What a run left of its own in d (its temporary directory and the output's)."""
    return sorted(set(temp_files(d) + partial_files(d)))


@case
def errors_while_runs_are_written_leave_no_run_file(d):
    # A record too short for a field in the fourth run; a last line that fits the reader but not,
    # with its line end, the writer of the run file.
    rng = random.Random(17)
    lines = [b"%012d %s" % (rng.randrange(10 ** 11), b"z" * rng.randrange(40)) for _ in range(200000)]
    write(os.path.join(d, "short.txt"), b"\n".join(lines[:150000] + [b"short"] + lines[150000:]) + b"\n")
    write(os.path.join(d, "long.txt"), b"\n".join(lines[:120000]) + b"\n" + b"y" * 32767)
    for args, cls, message in [
        (["/Q", "/M=1024", "/S=1,12", "short.txt", "out.txt"], "EAbort",
         "Illegal sort field: Len=12 beyond end of line: \r\nshort."),
        (["/Q", "/M=1024", "long.txt", "out.txt"], "EInOutError", "Line too large (exceeds buffer size)."),
    ]:
        expect_error(mirdax(args, d), cls, message)
        assert own_files(d) == [], (args, own_files(d))
        assert not os.path.exists(os.path.join(d, "out.txt")), args


@case
def a_file_size_limit_is_a_report_and_leaves_nothing(d):
    if not posix_only("a_file_size_limit_is_a_report_and_leaves_nothing"):
        return
    big_input(d, lines=300000)
    write(os.path.join(d, "out.txt"), b"precious\n")
    p = subprocess.run(["bash", "-c", 'ulimit -f 2000; exec "$0" /Q /M=1024 in.txt out.txt', EXE], cwd=d,
                       capture_output=True, timeout=300, env=dict(os.environ, LC_ALL="C"))
    run = Run(p.returncode, p.stdout.decode("latin-1")[:-1])
    assert p.returncode == 1, (p.returncode, p.stdout[-300:], p.stderr)
    assert re.search(r'Cannot write file ".*": File too large\.$', run.text), run.text[-200:]
    assert own_files(d) == [] and read(os.path.join(d, "out.txt")) == b"precious\n", own_files(d)


@case
def an_address_space_limit_leaves_the_default_budget_working(d):
    if not posix_only("an_address_space_limit_leaves_the_default_budget_working"):
        return
    # Some 1.5 million short lines (38 to 63 bytes, 78 MB): three runs at the default budget, each
    # with as many records as it takes.
    data = generated("len51", 75, 9)
    write(os.path.join(d, "in.txt"), data)
    lines = data.split(b"\n")[:-1]
    assert len(lines) > 1400000
    expected = crlf(sorted(lines))
    cpus = sorted(os.sched_getaffinity(0))
    for cpu_set in ([], cpus[:2]):
        taskset = ["taskset", "-c", ",".join(map(str, cpu_set))] if cpu_set and shutil.which("taskset") else []
        p = subprocess.run(["bash", "-c", 'ulimit -v 400000; exec "$@"', "bash"] + taskset + [EXE, "/Q", "in.txt", "out.txt"],
                           cwd=d, capture_output=True, timeout=300)
        if p.returncode != 0 and b"Perhaps you're using ulimit -v" in p.stderr:
            print("skipped an_address_space_limit_leaves_the_default_budget_working: a sanitizer build cannot "
                  "reserve its shadow memory under a limit")
            return
        assert p.returncode == 0, (cpu_set, p.stdout[-300:], p.stderr[-300:])
        assert read(os.path.join(d, "out.txt")) == expected, cpu_set
        assert own_files(d) == []


@case
def an_interrupt_while_waiting_for_the_lock_touches_nothing(d):
    if not posix_only("an_interrupt_while_waiting_for_the_lock_touches_nothing"):
        return
    import fcntl
    big_input(d, lines=20000)
    # Another run holds the directory, with its run files, its merged result and a $Mirdax.in (an
    # older version's copy of its input).
    lock = open(os.path.join(d, LOCK_FILE), "wb")
    fcntl.flock(lock, fcntl.LOCK_EX)
    for name in ("$Mirdax0.tmp", "$Mirdax1.tmp", "$Mirdax.in", "$Mirdax.tmp"):
        write(os.path.join(d, name), b"the other run's " + name.encode() + b"\r\n")
    before = snapshot(d)
    try:
        for sig in (signal.SIGINT, signal.SIGTERM):
            status, lines = interrupted(d, ["in.txt", "out.txt"], "Waiting for another Mirdax run using", sig)
            assert status == -sig, (status, lines[-3:])
            assert snapshot(d) == before, sig
    finally:
        lock.close()


@case
def a_run_that_waits_for_the_lock_says_so_quiet_or_not(d):
    if not posix_only("a_run_that_waits_for_the_lock_says_so_quiet_or_not"):
        return
    import fcntl
    write(os.path.join(d, "in.txt"), b"b\na\n")
    waiting = "Waiting for another Mirdax run using the current directory..."
    # Without /Q the line is one of the progress lines; under /Q it goes to standard error, and
    # the console keeps only the banner and the time.
    for options, console, errors in [([], BANNER + [waiting] + simple_progress(2, 2) + [ELAPSED], ""),
                                     (["/Q"], BANNER + [ELAPSED], waiting + "\n")]:
        lock = open(os.path.join(d, LOCK_FILE), "wb")
        fcntl.flock(lock, fcntl.LOCK_EX)
        p = subprocess.Popen([EXE] + options + ["in.txt", "out.txt"], cwd=d, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, env=dict(os.environ, LC_ALL="C"))
        told = b""
        stream = p.stderr if options else p.stdout
        # A run that never says so would wait for the lock for ever: it is ended, and the case fails.
        watchdog = threading.Timer(60, p.kill)
        watchdog.start()
        try:
            while not told.endswith(waiting.encode() + b"\n"):
                line = stream.readline()
                assert line, (options, told)
                told += line
        finally:
            watchdog.cancel()
            lock.close()  # the other run ends: this one goes on
        out, err = p.communicate(timeout=60)
        if options:
            err = told + err
        else:
            out = told + out
        assert p.returncode == 0 and read(os.path.join(d, "out.txt")) == b"a\r\nb\r\n", (options, out, err)
        expect_lines(Run(0, out.decode("latin-1")[:-1]), console)
        assert err.decode("latin-1") == errors, (options, err)


@case
def an_interrupt_ends_a_write_to_a_pipe_nobody_reads(d):
    if not posix_only("an_interrupt_ends_a_write_to_a_pipe_nobody_reads"):
        return
    recs = big_input(d, lines=50000)
    write(os.path.join(d, "in.txt"), b"\n".join(recs * 2) + b"\n")  # /D=- gets half of the lines
    for args in (["/H=1", "in.txt", "-"], ["in.txt", "-"], ["/D=-", "in.txt", "out.txt"]):
        r, w = os.pipe()
        p = subprocess.Popen([EXE] + args, cwd=d, stdout=w, stderr=subprocess.PIPE, env=dict(os.environ, LC_ALL="C"))
        os.close(w)
        for raw in p.stderr:
            if raw.startswith(b"Begin "):
                break
        # The pipe is full and the program's write to it waits.
        wait_until(lambda: pipe_is_full(r) and sleeps_in(p.pid, ("pipe_write", "anon_pipe_write")),
                   "a full pipe and the program waiting in a write to it (%r)" % args)
        p.send_signal(signal.SIGINT)
        try:
            status = p.wait(timeout=30)
        finally:
            p.kill()
            os.close(r)
        assert status == -signal.SIGINT, (args, status)
        assert own_files(d) == [], (args, own_files(d))


@case
def root_and_another_user_share_a_sticky_directory(d):
    if WINDOWS or os.geteuid() != 0:
        print("skipped root_and_another_user_share_a_sticky_directory: needs root on POSIX")
        return
    program = program_for_another_user(d)
    shared = os.path.join(d, "shared")
    os.mkdir(shared)
    os.chmod(shared, 0o1777)
    work = os.path.join(d, "work")
    os.mkdir(work)
    os.chmod(work, 0o777)
    recs = big_input(work, lines=60000)
    os.chmod(os.path.join(work, "in.txt"), 0o644)
    expected = crlf(sorted(recs))
    nobody = {"user": 65534, "group": 65534, "extra_groups": []}

    def sort_as(user, output):
        p = subprocess.run([program, "/Q", "/M=1024", "/T=" + shared, "in.txt", output], cwd=work,
                           capture_output=True, timeout=300, env=dict(os.environ, LC_ALL="C"), **user)
        assert p.returncode == 0, (user, p.stdout[-300:])
        assert read(os.path.join(work, output)) == expected, user
        os.remove(os.path.join(work, output))

    for first, second in (({}, nobody), (nobody, {})):
        sort_as(first, "out.txt")
        sort_as(second, "out.txt")
        assert os.listdir(shared) == [], os.listdir(shared)
        # A first run killed while it reads leaves its lock file; the other user sorts all the same.
        p = subprocess.Popen([program, "/M=1048576", "/T=" + shared, "in.txt", "killed.txt"], cwd=work,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, **first)
        for raw in p.stdout:
            if raw.startswith(b"Reading"):
                p.kill()
                break
        p.wait()
        assert os.path.exists(os.path.join(shared, LOCK_FILE))
        sort_as(second, "out.txt")
        if os.path.exists(os.path.join(shared, LOCK_FILE)):
            os.remove(os.path.join(shared, LOCK_FILE))


# ---------------------------------------------------------------- empty file names

@case
def an_empty_file_name_is_refused_before_anything_is_opened(d):
    os.mkdir(os.path.join(d, "t"))
    write(os.path.join(d, "A.txt"), b"b\na\n")
    write(os.path.join(d, "B.txt"), b"precious\n")
    write(os.path.join(d, "in.txt"), b"y\nx\n")
    table = [
        ["/Q", "/T=t", "A.txt", "B.txt", ""],  # not read as A.txt sorted onto B.txt
        ["/Q", "/T=t", "in.txt", ""],  # not read as /T=t sorted onto in.txt
        ["in.txt", ""],
        ["", "B.txt"],
        ["/Q", "", "B.txt"],
        ["A.txt", "", ""],
        ["missing.txt", ""],  # before the input is looked for
        ["/T=t", "", "B.txt"],
    ]
    before = snapshot(d)
    for args in table:
        expect_error(mirdax(args, d), "EAbort", "Empty file name.", progress=[])
        assert snapshot(d) == before, args


@case
def an_empty_argument_in_front_of_the_file_names_is_passed_over(d):
    write(os.path.join(d, "A.txt"), b"b\na\n")
    for args in (["", "A.txt", "C.txt"], ["/S=1,1", "", "", "A.txt", "C.txt"]):
        run = mirdax(args, d)
        expect_sort(run, simple_progress(2, 2))
        assert read(os.path.join(d, "C.txt")) == b"a\r\nb\r\n", args
        os.remove(os.path.join(d, "C.txt"))
    run = mirdax(["/Q", "", "A.txt", "C.txt"], d)
    expect_sort(run, [])
    assert read(os.path.join(d, "C.txt")) == b"a\r\nb\r\n"
    assert temp_files(d) == []


# ---------------------------------------------------------------- closed standard handles

# Each row: the descriptor closed before the program starts, the arguments after /Q /T=t, the input
# in in.txt, and the report the run ends with (None: the run sorts). The console is on standard
# error when records go to standard output; a closed stream carries nothing.
CLOSED_HANDLE_CASES = [
    # The input read from a closed standard input must not be a file the run opened itself.
    (0, ["-", "c.txt"], b"b\na\n", 'Cannot read file "-": Bad file descriptor.'),
    # The records must not go into a file the run opened in place of standard output.
    (1, ["in.txt", "-"], b"b\na\n", 'Cannot write file "-": Bad file descriptor.'),
    # Refused although no record would be written.
    (1, ["in.txt", "-"], b"", 'Cannot write file "-": Bad file descriptor.'),
    (1, ["/D=-", "in.txt", "c.txt"], b"b\na\nb\n", 'Cannot write file "-": Bad file descriptor.'),
    # Standard error only ever carries the console: the records are the run's, whole.
    (2, ["in.txt", "c.txt"], b"b\na\nb\n", None),
    (2, ["in.txt", "-"], b"b\na\nb\n", None),
]


@case
def closed_standard_handles_are_never_files_of_the_run(d):
    if WINDOWS:
        print("skipped closed_standard_handles_are_never_files_of_the_run: "
              "a descriptor closed in wine's own process is not a standard handle the program lacks")
        return
    failures = []
    for closed, args, data, report in CLOSED_HANDLE_CASES:
        row = "descriptor %d closed, %s, %d input bytes" % (closed, " ".join(args), len(data))
        try:
            run_with_closed_handle(d, closed, args, data, report)
        except AssertionError as e:
            failures.append("%s: %s" % (row, e))
    assert not failures, "\n".join(failures)


def run_with_closed_handle(d, closed, args, data, report):
    temporary = os.path.join(d, "t")
    shutil.rmtree(temporary, ignore_errors=True)
    os.mkdir(temporary)
    write(os.path.join(d, "in.txt"), data)
    write(os.path.join(d, "c.txt"), b"OLD\r\n")
    p = subprocess.run(RUNNER + [EXE, "/Q", "/T=t"] + args, cwd=d, capture_output=True, timeout=300,
                       env=dict(os.environ, LC_ALL="C"), stdin=None if closed == 0 else subprocess.DEVNULL,
                       preexec_fn=lambda: os.close(closed))
    records_on_stdout = args[-1] == "-" or "/D=-" in args
    console, other = (p.stderr, p.stdout) if records_on_stdout else (p.stdout, p.stderr)
    if closed == (2 if records_on_stdout else 1):
        assert console == b"", "console text on a closed stream: %r" % console
    else:
        text = console.decode("latin-1")
        assert text.endswith(PLATFORM["eol"]), "console text %r" % text
        run = Run(p.returncode, text[:-len(PLATFORM["eol"])])
        if report is None:
            expect_sort(run, [])
        else:
            expect_error(run, "EInOutError", report)
    assert p.returncode == (0 if report is None else 1), "exit status %d" % p.returncode
    result = crlf(sorted(data.split(b"\n")[:-1]))
    if report is not None:
        assert other == b"", "records or text on the other stream: %r" % other
    elif records_on_stdout:
        assert other == result, "records: %r" % other
    written = result if report is None and not records_on_stdout else b"OLD\r\n"
    assert read(os.path.join(d, "c.txt")) == written, "c.txt: %r" % read(os.path.join(d, "c.txt"))
    assert temp_files(temporary) == [], "left in /T: %r" % os.listdir(temporary)


# ---------------------------------------------------------------- refusals before the input is opened

@case
def anything_under_the_final_name_is_refused_before_the_input_is_opened(d):
    """A leftover result, or something no run makes, under $Mirdax.tmp is refused before the input
    is opened, in words that say what is there: a stream that never gives a byte, or a FIFO that no
    writer opens, does not hold the refusal up (the run ends on its own)."""
    if WINDOWS:
        print("skipped anything_under_the_final_name_is_refused_before_the_input_is_opened: no FIFO or link")
        return
    os.mkdir(os.path.join(d, "t"))
    write(os.path.join(d, "out.txt"), b"precious\n")
    os.mkfifo(os.path.join(d, "in.fifo"))
    final = os.path.join(d, "t", "$Mirdax.tmp")
    other = ", not the sorted result of an earlier run: move it away or delete it, or use another /T=."
    holders = [
        (lambda: write(final, b"stale\n"),
         "t/$Mirdax.tmp is the sorted result of an earlier run that did not finish placing it (without its header "
         "lines, or with its duplicates, if that run used /H or /D): move it away or delete it "
         "(rm -- 't/$Mirdax.tmp'), or use another /T=."),
        (lambda: os.mkdir(final), "t/$Mirdax.tmp is a directory" + other),
        (lambda: os.symlink("nowhere", final), "t/$Mirdax.tmp is a symbolic link" + other),
        (lambda: os.mkfifo(final), "t/$Mirdax.tmp is a FIFO" + other),
    ]
    # A FIFO cannot be read to see that it is unchanged: what stays is compared by name and kind.
    entries = lambda: sorted((root, name, os.path.islink(os.path.join(root, name)))
                             for root, dirs, names in os.walk(d) for name in dirs + names)
    for make, message in holders:
        make()
        before = entries()
        # Standard input: a pipe whose writer stays open and silent.
        silent, writer = os.pipe()
        try:
            run = mirdax(["/T=t", "-", "out.txt"], d, stdin=silent)
        finally:
            os.close(silent)
            os.close(writer)
        expect_error(run, "EAbort", message, progress=[])
        expect_error(mirdax(["/Q", "/T=t", "in.fifo", "out.txt"], d), "EAbort", message)
        assert entries() == before, message
        assert read(os.path.join(d, "out.txt")) == b"precious\n", message
        assert sorted(os.listdir(os.path.join(d, "t"))) == ["$Mirdax.tmp"], message
        if os.path.isdir(final) and not os.path.islink(final):
            os.rmdir(final)
        else:
            os.remove(final)


@case
def a_taken_merge_ahead_name_gives_the_same_result_on_one_cpu_and_on_all(d):
    """Something under a group's merge-ahead name makes that group wait for its turn, as on one CPU,
    where no group is merged ahead: the same status and output on any number of CPUs, and what
    holds the name stays."""
    if WINDOWS:
        print("skipped a_taken_merge_ahead_name_gives_the_same_result_on_one_cpu_and_on_all: no CPU affinity")
        return
    write(os.path.join(d, "in.txt"), generated("text", 40, 5))
    os.mkdir(os.path.join(d, "runs"))
    taken = os.path.join(d, "runs", "$Mirdax0-4.tmp")
    os.mkdir(taken)
    args = ["/Q", "/M=9216", "/T=runs", "in.txt", "out.txt"]
    one_cpu = lambda: os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
    outputs = []
    for preexec in (one_cpu, None):
        run = mirdax(args, d, preexec=preexec)
        expect_sort(run, [])
        outputs.append(read(os.path.join(d, "out.txt")))
        assert os.path.isdir(taken) and os.listdir(taken) == []
        assert temp_files(os.path.join(d, "runs")) == ["$Mirdax0-4.tmp"]
    assert outputs[0] == outputs[1], "one CPU and all give different outputs"


@case
def outputs_with_a_run_files_name_are_refused_in_any_directory(d):
    """Another run's temporary directory may hold the file: an output or duplicate file bearing a
    run file's name is refused wherever it is, before anything is read or written."""
    write(os.path.join(d, "in.txt"), b"b\na\n")
    for sub in ("ta", "tb"):
        os.mkdir(os.path.join(d, sub))
    sep = PLATFORM["sep"]
    write(os.path.join(d, "ta", "$Mirdax3.tmp"), b"a run file of another run\r\n")
    reserved = " has a name reserved for the temporary files of a run."
    table = [
        (["/T=tb", "in.txt", "ta" + sep + "$Mirdax3.tmp"], "Output file ta%s$Mirdax3.tmp" % sep + reserved),
        (["/T=tb", "in.txt", "ta" + sep + "$Mirdax0-4.tmp"], "Output file ta%s$Mirdax0-4.tmp" % sep + reserved),
        (["/T=tb", "/D=ta" + sep + "$Mirdax.tmp", "in.txt", "out.txt"],
         "Duplicate file ta%s$Mirdax.tmp" % sep + reserved),
        (["/T=tb", "/D=ta" + sep + "$Mirdax.lck", "in.txt", "out.txt"],
         "Duplicate file ta%s$Mirdax.lck" % sep + reserved),
    ]
    before = snapshot(d)
    for args, message in table:
        expect_error(mirdax(args, d), "EAbort", message, progress=[])
        assert snapshot(d) == before, args


# ---------------------------------------------------------------- a kill while the output is written

def unnamed_files_work(directory):
    """Whether files without a name can be made in directory (Linux, most file systems)."""
    try:
        os.close(os.open(directory, os.O_TMPFILE | os.O_WRONLY, 0o600))
        return True
    except (AttributeError, OSError):
        return False


def written_beside(pid, directory):
    """The size of the file the process pid writes in directory, or None while it writes none
    there: found through its open descriptors, since a file without a name shows in no listing."""
    inside = os.path.realpath(directory) + "/"
    fds = "/proc/%d/fd" % pid
    for fd in os.listdir(fds):
        try:
            if os.readlink(os.path.join(fds, fd)).startswith(inside):
                return os.stat(os.path.join(fds, fd)).st_size
        except OSError:
            pass  # the descriptor closed meanwhile
    return None


@case
def a_kill_while_the_output_is_written_leaves_nothing_beside_it(d):
    if WINDOWS or not os.path.isdir("/proc/self/fd"):
        print("skipped a_kill_while_the_output_is_written_leaves_nothing_beside_it: no /proc")
        return
    o, t = os.path.join(d, "o"), os.path.join(d, "t")
    os.mkdir(o)
    os.mkdir(t)
    recs = big_input(d, lines=1000000)
    expected_size = sum(len(r) + 2 for r in recs)
    unnamed = unnamed_files_work(o)
    # The kill must strike while the output is written, well before it is complete: a job that
    # got further is run again, its temporary files cleared.
    for attempt in range(5):
        write(os.path.join(o, "out.txt"), b"precious\n")
        for n in os.listdir(t):
            os.remove(os.path.join(t, n))
        p = subprocess.Popen([EXE, "/Q", "/M=4096", "/H=1", "/T=t", "in.txt", os.path.join("o", "out.txt")], cwd=d,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        struck = False
        deadline = time.monotonic() + 120
        try:
            while p.poll() is None and time.monotonic() < deadline:
                size = written_beside(p.pid, o)
                if size is not None and 0 < size < expected_size // 2:
                    p.send_signal(signal.SIGKILL)
                    struck = True
                    break
        finally:
            p.kill()
            p.wait()
        assert time.monotonic() < deadline, "the job never wrote its output"
        if struck:
            break
    assert struck, "the output was never caught while it was written"
    assert p.returncode == -signal.SIGKILL, p.returncode
    assert read(os.path.join(o, "out.txt")) == b"precious\n", "the old output is lost"
    left = sorted(os.listdir(o))
    if unnamed:
        assert left == ["out.txt"], "something stays beside the output: %r" % left
    else:
        # Where the file system has no unnamed files, the partial one stays under its own name,
        # readable by its owner alone.
        stays = [n for n in left if n != "out.txt"]
        assert len(stays) == 1 and re.match(r"\.out\.txt\.mirdax-[A-Za-z0-9]{6}$", stays[0]), left
        assert os.stat(os.path.join(o, stays[0])).st_mode & 0o777 == 0o600, stays


def on_cpus(cpus):
    """A preexec function that keeps the program on those CPUs (None: all of the suite's)."""
    return None if cpus is None else (lambda: os.sched_setaffinity(0, cpus))


@case
def an_input_that_grows_or_shrinks_while_read_is_the_file_as_opened(d):
    if not posix_only("an_input_that_grows_or_shrinks_while_read_is_the_file_as_opened"):
        return
    t = os.path.join(d, "t")
    os.mkdir(t)
    watch = CreatedNames(t)
    if not watch.usable():
        print("skipped an_input_that_grows_or_shrinks_while_read_is_the_file_as_opened: no inotify")
        return
    watch.close()
    data = generated("len51", 60, 13)
    data = data[:-1]  # its last line without a line end
    recs = data.split(b"\n")
    expected = crlf(sorted(recs))
    inp = os.path.join(d, "in.txt")
    # One CPU, two, and all of the suite's: the reading one by one and in pieces alike.
    for cpus in ([0], [0, 1] if cpu_count() > 1 else [0], None):
        for change in ("grow", "shrink"):
            what = "%s on %s" % (change, "all CPUs" if cpus is None else "CPUs %r" % cpus)
            write(inp, data)
            for n in os.listdir(t):
                os.remove(os.path.join(t, n))
            if os.path.exists(os.path.join(d, "out.txt")):
                os.remove(os.path.join(d, "out.txt"))
            watch = CreatedNames(t)
            p = subprocess.Popen([EXE, "/Q", "/M=9216", "/T=t", "in.txt", "out.txt"], cwd=d, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, env=dict(os.environ, LC_ALL="C"), preexec_fn=on_cpus(cpus))
            # The first run file is written: the input is open and far from read.
            wait_until(lambda: "$Mirdax0.tmp" in watch.seen() or p.poll() is not None, "the first run file")
            watch.close()
            if change == "grow":
                with open(inp, "ab") as f:
                    f.write(b"tail of the last line\nmore\n")
            else:
                os.truncate(inp, len(data) // 2)
            out, err = p.communicate(timeout=300)
            assert err == b"", (what, err)
            run = Run(p.returncode, out.decode("latin-1")[:-1])
            if change == "grow":
                assert run.status == 0, (what, run.lines)
                assert read(os.path.join(d, "out.txt")) == expected, "%s: the output is not the file as opened" % what
            else:
                expect_error(run, "EInOutError",
                             'Cannot read file "in.txt": the file is shorter than when it was opened.', [])
                assert not os.path.exists(os.path.join(d, "out.txt")), what
            assert temp_files(t) == [], "%s: %r" % (what, temp_files(t))


def hidden_beside(directory):
    return sorted(n for n in os.listdir(directory) if n.startswith("."))


@case
def nothing_hidden_stays_beside_the_output_after_a_kill_at_the_placement(d):
    if not posix_only("nothing_hidden_stays_beside_the_output_after_a_kill_at_the_placement"):
        return
    import fcntl
    o, t = os.path.join(d, "o"), os.path.join(d, "t")
    os.mkdir(o)
    os.mkdir(t)
    recs = big_input(d, lines=200000)
    expected = crlf(sorted(recs))
    # A plain sort's result takes the output's name in one rename: no name is ever made beside it.
    watch = CreatedNames(o)
    if watch.usable():
        write(os.path.join(o, "out.txt"), b"old\n")
        os.chmod(os.path.join(o, "out.txt"), 0o640)
        run = mirdax(["/Q", "/M=1024", "/T=t", "in.txt", os.path.join("o", "out.txt")], d)
        assert run.status == 0, run.lines
        made = watch.seen()
        watch.close()
        assert [n for n in made if n.startswith(".")] == [], "names made beside the output: %r" % made
        assert read(os.path.join(o, "out.txt")) == expected
        assert os.stat(os.path.join(o, "out.txt")).st_mode & 0o777 == 0o640
    # What runs that were killed left beside the output and the duplicate file is removed by the
    # next run that places them; another run's live file (claimed) is left alone, and one this run
    # may not open is named.
    dead = [os.path.join(o, n) for n in (".out.txt.mirdax-dead01", ".out.txt.mirdax-Q7x9Z0", ".dups.txt.mirdax-dead02")]
    for path in dead:
        write(path, crlf(sorted(recs)[:10]))
    live = os.path.join(o, ".out.txt.mirdax-live01")
    write(live, b"")
    holder = open(live, "rb")
    fcntl.flock(holder, fcntl.LOCK_EX)
    shut = os.path.join(o, ".out.txt.mirdax-shut01")
    write(shut, b"")
    os.chmod(shut, 0)
    try:
        run = mirdax(["/Q", "/H=2", "/D=" + os.path.join("o", "dups.txt"), "/T=t", "in.txt",
                      os.path.join("o", "out.txt")], d)
    finally:
        holder.close()
    named = [l for l in run.lines if l.startswith("Left by another run, not removed: ")]
    assert run.status == 0, run.lines
    stays = [live] if os.geteuid() == 0 else [live, shut]
    assert hidden_beside(o) == sorted(os.path.basename(p) for p in stays), hidden_beside(o)
    if os.geteuid() == 0:
        assert named == [], named  # root may open it: nobody claims it, and it goes
    else:
        assert named == ["Left by another run, not removed: " + os.path.join("o", ".out.txt.mirdax-shut01")], named
    if os.path.exists(shut):
        os.chmod(shut, 0o600)
        os.remove(shut)
    # A kill at the placement of /H and /D, as near the moment the new file is named as the
    # suite can strike: whatever it left, the next run leaves nothing hidden.
    for args in (["/H=2"], ["/D"], ["/D=" + os.path.join("o", "dups.txt")]):
        for n in os.listdir(t):
            os.remove(os.path.join(t, n))
        watch = CreatedNames(o)
        if not watch.usable():
            break
        p = subprocess.Popen([EXE, "/Q", "/M=1024", "/T=t"] + args + ["in.txt", os.path.join("o", "out.txt")], cwd=d,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        while p.poll() is None and not [n for n in watch.seen() if n.startswith(".")]:
            pass
        p.send_signal(signal.SIGKILL)
        p.wait()
        watch.close()
        t2 = os.path.join(d, "t2")
        os.makedirs(t2, exist_ok=True)
        run = mirdax(["/Q", "/M=1024", "/T=t2"] + args + ["in.txt", os.path.join("o", "out.txt")], d)
        assert run.status == 0, (args, run.lines)
        # The live file's claim went with its holder: it is removed as a dead run's.
        assert hidden_beside(o) == [], (args, hidden_beside(o))


@case
def an_interrupt_once_the_output_is_placed_ends_the_run_by_it(d):
    if not posix_only("an_interrupt_once_the_output_is_placed_ends_the_run_by_it"):
        return
    import fcntl
    # Large enough that the final pass outlasts the filling of the pipe by far.
    recs = big_input(d, lines=1500000)
    expected = crlf([recs[0]] + sorted(recs[1:]))
    write(os.path.join(d, "out.txt"), b"old\n")
    r, w = os.pipe()
    fcntl.fcntl(w, 1031, 4096)  # F_SETPIPE_SZ: the smallest pipe
    p = subprocess.Popen([EXE, "/H=1", "in.txt", "out.txt"], cwd=d, stdout=w, stderr=w, env=dict(os.environ, LC_ALL="C"))
    raw = b""
    while b"Processing last file..." not in raw:
        chunk = os.read(r, 65536)
        assert chunk, raw[-200:]
        raw += chunk
    # The pipe fills up, so that the line after the final pass waits: the output is then in place
    # and the run not yet ended. The filler writes through an opening of its own, which alone
    # does not wait.
    os.close(w)
    filler = os.open("/proc/self/fd/%d" % r, os.O_WRONLY | os.O_NONBLOCK)
    try:
        while True:
            os.write(filler, b"\0" * 512)
    except BlockingIOError:
        pass
    os.close(filler)
    wait_until(lambda: sleeps_in(p.pid, ("pipe_write", "anon_pipe_write")) and read(os.path.join(d, "out.txt")) == expected,
               "the output in place and the program waiting to say so")
    p.send_signal(signal.SIGINT)
    while True:
        chunk = os.read(r, 65536)
        if not chunk:
            break
        raw += chunk
    os.close(r)
    status = p.wait(timeout=60)
    lines = raw.replace(b"\0", b"").decode("latin-1").splitlines()
    assert status == -signal.SIGINT, (status, lines[-3:])
    assert "Interrupted: the sorted result is in out.txt." in lines, lines[-3:]
    assert not any(l.startswith("Elapsed time") for l in lines), lines[-3:]
    assert read(os.path.join(d, "out.txt")) == expected
    assert temp_files(d) == [] and hidden_beside(d) == [], (temp_files(d), hidden_beside(d))


@case
def a_lock_file_that_cannot_be_removed_is_named(d):
    if not posix_only("a_lock_file_that_cannot_be_removed_is_named"):
        return
    if os.geteuid() != 0 or shutil.which("chattr") is None:
        print("skipped a_lock_file_that_cannot_be_removed_is_named: it needs root and chattr")
        return
    t = os.path.join(d, "t")
    os.mkdir(t)
    if subprocess.run(["chattr", "+i", t], capture_output=True).returncode != 0:
        print("skipped a_lock_file_that_cannot_be_removed_is_named: no immutable directories here")
        return
    subprocess.run(["chattr", "-i", t], check=True)
    big_input(d, lines=300000)
    watch = CreatedNames(t)
    if not watch.usable():
        print("skipped a_lock_file_that_cannot_be_removed_is_named: no inotify")
        return
    p = subprocess.Popen([EXE, "/Q", "/M=1024", "/T=t", "in.txt", "out.txt"], cwd=d, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, env=dict(os.environ, LC_ALL="C"))
    try:
        wait_until(lambda: "$Mirdax0.tmp" in watch.seen() or p.poll() is not None, "the first run file")
        subprocess.run(["chattr", "+i", t], check=True)
        out, err = p.communicate(timeout=300)
    finally:
        subprocess.run(["chattr", "-i", t])
        watch.close()
    lines = out.decode("latin-1").splitlines()
    assert p.returncode == 1, (p.returncode, lines[-3:])
    assert 'Cannot delete file "t/$Mirdax.lck": Operation not permitted' in lines, lines[-4:]


@case
def the_share_moves_during_the_last_group_on_one_cpu(d):
    if not terminal_usable("the_share_moves_during_the_last_group_on_one_cpu"):
        return
    # Large enough that the last group, three runs into one, outlasts several redraws on one CPU.
    write(os.path.join(d, "in.txt"), generated("text", 400, 7))
    term = on_terminal(["in.txt", "out.txt"], d, preexec=on_cpus([0]), columns=120)
    assert term.status == 0, term.screen[-3:]
    draws = [s for s in re.split(r"[\r\n]", term.raw.decode("latin-1")) if s.startswith("Merging files ")]
    last = draws[-1].split("  [")[0]
    shares = [re.search(r"\[(\d+) %", s).group(1) for s in draws if s.startswith(last + "  [")]
    assert len(set(shares)) >= 3, "the last group's share took %r" % shares
    assert [int(v) for v in shares] == sorted(int(v) for v in shares), shares


def main():
    only = ONLY
    passed = failed = skipped = 0
    for fn in CASES:
        if only not in fn.__name__:
            continue
        if fn.__name__ in PLATFORM["skip"]:
            skipped += 1
            print("skipped %s: %s" % (fn.__name__, PLATFORM["skip"][fn.__name__]))
            continue
        with tempfile.TemporaryDirectory(prefix="mirdax-e2e-") as d:
            try:
                fn(d)
                passed += 1
                print("ok      %s" % fn.__name__)
            except Exception:
                failed += 1
                print("FAILED  %s\n%s" % (fn.__name__, traceback.format_exc()))
    print("%d passed, %d failed" % (passed, failed) + (", %d skipped" % skipped if skipped else ""))
    return 1 if failed or not passed else 0


if __name__ == "__main__":
    sys.exit(main())
