"""Whole-map speed of the analyzer: maps a tree with `analyze_directory` and
holds it against the raw single-threaded parse of the same files.

    PYTHONPATH=build/python /usr/bin/python3 bench/analyzer.py [folder] [--threads N] [--sequential]
                                                             [--incremental]

The folder defaults to the host's Python standard library. The map runs
first, in this process, with one analysis thread per CPU the process may
run on (`--threads N` restricts the process to N of its CPUs for the run;
`--sequential` also times a run restricted to one CPU and checks that both
maps are identical). Then
every file the map analyzed is parsed once more with its grammar, on one
thread, as `parse_speed.py` does: the floor the map is held against.

Printed: files and MB mapped, the map's time, files/s and MB/s, the peak
resident memory of the process over its memory before the map, as a
multiple of the source size, and the ratio of the map's time to the raw
parse time. Aims: a ratio of at most 1.5 on 8 cores, memory under 10 times
the source size.

`--incremental` then keeps the same tree with `incremental_apply`: every
file is parsed into its record once (one thread), and the steps are timed
against the map's time: the cold step, a step with nothing changed, one
Python file of median size re-parsed with its names unchanged, and the same
file with one new top-level name. Aim: a step's cost follows what the edit
reaches (the files resolved again are printed), not the size of the tree.
"""
import argparse
import gc
import json
import os
import resource
import sys
import sysconfig
import tempfile
import time

import langpack
import terrain2


def rss_kib():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def peak_kib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def timed_map(root, threads):
    """The map and its time, on `threads` of the process's CPUs (0: all)."""
    allowed = os.sched_getaffinity(0)
    if threads:
        os.sched_setaffinity(0, set(sorted(allowed)[:threads]))
    try:
        start = time.perf_counter()
        doc = terrain2.analyze_directory(root)
        return doc, time.perf_counter() - start
    finally:
        os.sched_setaffinity(0, allowed)


def incremental_figures(root, map_secs):
    """The incremental apply over the same tree: a cold step, a step with
    nothing changed, and one edited file (a body edit, then a new top-level
    name), each against the whole map's time."""
    keys, pristine = [], {}
    start = time.perf_counter()
    for path in terrain2.iter_files(root):
        status, rec = terrain2.classify_and_analyze(path, root)
        if status == "ok":
            keys.append(path)
            pristine[path] = rec
    print(f"incremental: {len(keys)} records parsed in {time.perf_counter() - start:.2f} s (one thread)")
    state = terrain2.incremental_state()

    def step(changed, label):
        before = dict(state["frag"])
        start = time.perf_counter()
        terrain2.incremental_apply(state, keys, pristine, changed, set(), root)
        secs = time.perf_counter() - start
        rebuilt = sum(1 for k, v in state["frag"].items() if before.get(k) is not v)
        print(f"  {label}: {secs:.3f} s ({secs / map_secs:.2f} x the map), {rebuilt} files resolved again")

    step(set(keys), "cold step")
    step(set(), "nothing changed")
    # The edited file: a Python file of median size (not one of a cohort
    # language, which would bring in its whole cohort).
    py = sorted((os.path.getsize(k), k) for k in keys if pristine[k].get("language") == "python")
    if not py:
        return
    edited = py[len(py) // 2][1]
    step({edited}, f"one file re-parsed, names unchanged ({os.path.relpath(edited, root)})")
    with open(edited, "rb") as f:
        text = f.read()
    for name, label in (("_bench_added_name", "the same file with a new top-level name nobody uses"),
                        ("get", "the same file with a new top-level name `get`, used widely")):
        with tempfile.TemporaryDirectory() as tmp:
            copy = os.path.join(tmp, os.path.basename(edited))
            with open(copy, "wb") as f:
                f.write(text + f"\n\ndef {name}():\n    return 0\n".encode())
            status, rec = terrain2.classify_and_analyze(copy, tmp)
        rec["path"] = pristine[edited]["path"]
        pristine[edited] = rec
        step({edited}, label)


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("folder", nargs="?", default=sysconfig.get_paths()["stdlib"])
    ap.add_argument("--threads", type=int, default=0)
    ap.add_argument("--sequential", action="store_true")
    ap.add_argument("--incremental", action="store_true")
    args = ap.parse_args(argv[1:])
    root = os.path.realpath(args.folder)

    gc.collect()
    before = rss_kib()
    doc, secs = timed_map(root, args.threads)
    peak = peak_kib()
    files = [(os.path.join(doc["root"], r["path"]), r["language"]) for r in doc["files"]]
    blobs = []
    for path, lang in files:
        with open(path, "rb") as f:
            blobs.append((lang, f.read()))
    mb = sum(len(b) for _, b in blobs) / 1e6
    src_kib = max(1, sum(len(b) for _, b in blobs) // 1024)
    print(f"map: {len(files)} files, {mb:.1f} MB ({len(doc.get('unindexed', []))} unindexed) in {secs:.2f} s: "
          f"{len(files) / secs:.0f} files/s, {mb / secs:.2f} MB/s")
    print(f"peak memory: {(peak - before) / 1024:.0f} MB over the start, "
          f"{(peak - before) / src_kib:.1f} x the source size")

    if args.sequential:
        text = json.dumps(doc)
        del doc
        gc.collect()
        seq, seq_secs = timed_map(root, 1)
        same = json.dumps(seq) == text
        print(f"one thread: {seq_secs:.2f} s ({seq_secs / secs:.1f} x the parallel run); "
              f"maps identical: {same}")
        del seq
    else:
        del doc
    gc.collect()

    parsers = {}
    start = time.perf_counter()
    for lang, b in blobs:
        p = parsers.get(lang)
        if p is None:
            p = parsers[lang] = langpack.get_parser(lang)
        p.parse(b)
    parse_secs = time.perf_counter() - start
    print(f"raw parse, one thread: {parse_secs:.2f} s ({mb / parse_secs:.2f} MB/s)")
    threads = min(args.threads, len(os.sched_getaffinity(0))) if args.threads else len(os.sched_getaffinity(0))
    print(f"map / raw parse: {secs / parse_secs:.2f} (threads: {threads})")
    if args.incremental:
        incremental_figures(root, secs)


if __name__ == "__main__":
    main(sys.argv)
