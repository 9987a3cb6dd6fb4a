"""First access of each derived table of new code indexes.

    PYTHONPATH=build/python /usr/bin/python3 bench/derived_first_access.py [folder] [N]

The folder (default: the host's Python standard library) is mapped once;
then N new indexes (default 7) are made one at a time, and on each every
derived table of `codeindex_speed.DERIVED`, then `mention_index` and
`skims_full`, is read for the first time, in that order. Prints the median
of each table's first access, and the sums of the medians (the DERIVED
tables, and all of them).
"""
import gc
import os
import statistics
import sys
import sysconfig
import time

import colloquy
import terrain2

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from codeindex_speed import DERIVED  # noqa: E402


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else sysconfig.get_paths()["stdlib"]
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    data = terrain2.analyze_directory(folder)
    names = DERIVED + ("mention_index", "skims_full")
    times = {name: [] for name in names}
    for _ in range(n):
        gc.collect()
        index = colloquy.CodeIndex(data, folder)
        for name in names:
            start = time.perf_counter()
            getattr(index, name)
            times[name].append(time.perf_counter() - start)
        del index
    median = {name: statistics.median(t) * 1000 for name, t in times.items()}
    print(" ".join(f"{name}={median[name]:.1f}" for name in names))
    print(f"DERIVED={sum(median[name] for name in DERIVED):.1f} all={sum(median.values()):.1f} ms")


if __name__ == "__main__":
    main()
