"""Warm incremental steps against the whole in-process map, with medians.

    PYTHONPATH=build/python /usr/bin/python3 bench/incremental_steps.py [folder] [--reps N]

The folder defaults to the host's Python standard library. The map
(`analyze_directory`, every CPU) is timed twice and the faster run kept;
then every file is parsed into its record (one thread), a cold step is
run, and `--reps` rounds (default 7) each time a step with nothing changed
and a step over one re-parsed Python file of median size: the file as it
is, and the file with a comment line put first (every line moves, no name
changes). Printed: medians of wall and processor time of each step, and
their share of the map's time. The host's cyclic collector runs as usual,
so a step's figure includes the collections its allocations cause; the
same step with the records frozen out of the collector (`gc.freeze`) is
printed beside it.
"""
import argparse
import gc
import os
import statistics
import sys
import sysconfig
import tempfile
import time

import terrain2


def timed(fn):
    wall, cpu = time.perf_counter(), time.process_time()
    fn()
    return time.perf_counter() - wall, time.process_time() - cpu


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("folder", nargs="?", default=sysconfig.get_paths()["stdlib"])
    ap.add_argument("--reps", type=int, default=7)
    args = ap.parse_args(argv[1:])
    root = os.path.realpath(args.folder)

    maps = [timed(lambda: terrain2.analyze_directory(root)) for _ in range(2)]
    map_wall, map_cpu = min(maps)
    keys, pristine = [], {}
    for path in terrain2.iter_files(root):
        status, rec = terrain2.classify_and_analyze(path, root)
        if status == "ok":
            keys.append(path)
            pristine[path] = rec
    py = sorted((os.path.getsize(k), k) for k in keys if pristine[k].get("language") == "python")
    edited = py[len(py) // 2][1]
    with open(edited, "rb") as f:
        text = f.read()
    with tempfile.TemporaryDirectory() as tmp:
        copy = os.path.join(tmp, os.path.basename(edited))
        with open(copy, "wb") as f:
            f.write(b"# moved\n" + text)
        shifted = terrain2.classify_and_analyze(copy, tmp)[1]
    shifted["path"] = pristine[edited]["path"]
    same = pristine[edited]

    state = terrain2.incremental_state()
    cold = timed(lambda: terrain2.incremental_apply(state, keys, pristine, set(keys), set(), root))
    print(f"map: {len(keys)} files in {map_wall:.2f} s ({map_cpu:.2f} s cpu); cold step {cold[0]:.2f} s")

    def record(rec):
        def put():
            pristine[edited] = rec
        return put

    steps = [("nothing changed", None, set()), ("one file, as it was", record(same), {edited}),
             ("one file, every line moved", record(shifted), {edited})]
    for frozen in (False, True):
        if frozen:
            gc.freeze()
        figures = {label: [] for label, _, _ in steps}
        for _ in range(args.reps):
            for label, prepare, changed in steps:
                if prepare:
                    prepare()
                figures[label].append(timed(
                    lambda: terrain2.incremental_apply(state, keys, pristine, changed, set(), root)))
        print("records frozen out of the collector:" if frozen else "collector as usual:")
        for label, runs in figures.items():
            wall = statistics.median(w for w, _ in runs)
            cpu = statistics.median(c for _, c in runs)
            print(f"  {label}: {wall * 1000:.1f} ms wall ({wall / map_wall:.2%} of the map), "
                  f"{cpu * 1000:.1f} ms cpu ({cpu / map_cpu:.2%})")


if __name__ == "__main__":
    main(sys.argv)
