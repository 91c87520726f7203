"""A plain model of a sort job, used to predict output files and progress lines of larger cases.

It follows the program's documented rules one by one (keys, the quicksort partition scheme, runs
cut by the memory budget, the cascade merge with ties to the lowest-numbered file) and is kept
deliberately simple: whole lists in memory, keys rebuilt on every comparison.
"""


class Field:
    def __init__(self, kind, start, length, ascending=True):
        self.kind, self.start, self.length, self.ascending = kind, start, length, ascending


def _upper(b):
    return bytes(c - 32 if 97 <= c <= 122 else c for c in b)


def _invert(b):
    return bytes(255 - c for c in b)


def numeric_key(text):
    negative = b"-" in text
    digits = bytes(48 if c in (45, 32, 43) else c for c in text)
    return b"\x00" + _invert(digits) if negative else b"\xff" + digits


def build_key(record, fields):
    if not fields:
        return record
    key = b""
    for f in fields:
        length = len(record) - f.start + 1 if f.length == 0 else f.length
        assert len(record) >= f.start + length - 1 and len(record) >= f.start, "record too short"
        text = record[f.start - 1:f.start - 1 + length]
        if f.kind == "N":
            text = numeric_key(text)
        if f.kind == "C":
            text = _upper(text)
        if not f.ascending:
            text = _invert(text)
        key += text
    return key


def quicksort(items, fields):
    """Sorts in place with the program's partition scheme (equal keys end up where it puts them)."""
    keys = [build_key(r, fields) for r in items]

    def sort(lo, hi):
        while hi > lo:
            i, j = lo, hi
            pivot = keys[(lo + hi) // 2]
            while i <= j:
                while keys[i] < pivot:
                    i += 1
                while keys[j] > pivot:
                    j -= 1
                if i <= j:
                    items[i], items[j] = items[j], items[i]
                    keys[i], keys[j] = keys[j], keys[i]
                    i += 1
                    j -= 1
            if lo < j:
                sort(lo, j)
            lo = i
            if i >= hi:
                return

    sort(0, len(items) - 1)
    return items


def merge(files, fields):
    pos = [0] * len(files)
    out = []
    while True:
        best, best_key = -1, None
        for s, f in enumerate(files):
            if pos[s] < len(f):
                k = build_key(f[pos[s]], fields)
                if best < 0 or k < best_key:
                    best, best_key = s, k
        if best < 0:
            return out
        out.append(files[best][pos[best]])
        pos[best] += 1


def sort_job(records, fields=(), limit=33554432, ways=5, ignore_blank=False, dedup=False, headers=0):
    """Returns (output records, duplicate records, progress lines) of one job on line records."""
    fields = list(fields)
    progress = ["Maximum memory used: {:,} bytes".format(limit), "Reading..."]
    head, body = records[:headers], records[headers:]
    runs, current, used = [], [], 0
    read, reported = len(head), 0

    def report():
        nonlocal reported
        reported = read
        progress.append("%d record(s) read." % read)

    def write_run():
        progress.append("Sorting/Writing to file %d..." % len(runs))
        runs.append(quicksort(list(current), fields))
        current.clear()

    stored = 0
    for r in body:
        read += 1
        if read % 1000 == 0:
            report()
        if not (ignore_blank and all(c <= 32 for c in r)):
            current.append(r)
            stored += 1
        used += len(r) + 10
        if used > limit:
            if read != reported:
                report()
            write_run()
            used = 0
    if read != reported:
        report()
    if current or not runs:
        write_run()
    progress.append("Begin %d-way merging files 0-%d..." % (ways, len(runs) - 1))
    first, last = 0, len(runs) - 1
    while last > first:
        end = min(first + ways - 1, last)
        progress.append("Merging files %d - %d into %d" % (first, end, len(runs)))
        runs.append(merge(runs[first:end + 1], fields))
        first, last = end + 1, len(runs) - 1
    result, dups = runs[-1], []
    if dedup or headers:
        progress.append("Processing last file...")
        if dedup:
            kept, last_key = [], None
            for r in result:
                k = build_key(r, fields)
                if kept and k == last_key:
                    dups.append(r)
                else:
                    kept.append(r)
                    last_key = k
            result = kept
            progress.append("%d duplicate record(s) ignored." % len(dups))
        result = head + result
        progress.append("%d record(s) written." % len(result))
    else:
        progress.append("%d record(s) written." % stored)
    return result, dups, progress
