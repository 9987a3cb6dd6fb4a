"""Speed of the map upkeep's change sweep and first-generation reindex.

    PYTHONPATH=build/python /usr/bin/python3 bench/upkeep_speed.py [folder]

The folder (default: the host's Python standard library) is copied into a
temporary directory first, since the reindex step touches a file. Then:
- the change sweep `_signatures_moved` over an unchanged tree (a full walk
  that finds nothing) against a bare walk with one status per file (the same
  `iter_files` walk and `os.stat`); aim: at most twice the bare walk;
- `_project_signature` against the same bare walk, for reference;
- a first-generation step `_incremental_analyze_v1` after touching one file,
  against a full `analyze_directory` of the tree; aim: only the touched file
  is analyzed (the count is printed), the step well under the full map.
Best of several runs each.
"""
import gc
import os
import shutil
import sys
import sysconfig
import tempfile
import time
import types

import colloquy
import terrain2


def timed(fn, runs=5):
    best, result = None, None
    for _ in range(runs):
        result = None
        gc.collect()
        start = time.perf_counter()
        result = fn()
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best, result


def bare_walk(root):
    n = 0
    for path in terrain2.iter_files(root, colloquy._LIVE_SCAN_SKIP_DIRS):
        os.stat(path)
        n += 1
    return n


def main():
    source = sys.argv[1] if len(sys.argv) > 1 else sysconfig.get_paths()["stdlib"]
    with tempfile.TemporaryDirectory(prefix="upkeep-bench-") as tmp:
        root = os.path.join(tmp, "tree")
        shutil.copytree(source, root, symlinks=True, ignore=shutil.ignore_patterns("__pycache__"))
        root = os.path.realpath(root)
        session = types.SimpleNamespace()
        t_cold, doc = timed(lambda: colloquy._incremental_analyze_v1(session, root), runs=1)
        t_walk, files = timed(lambda: bare_walk(root))
        print(f"tree: {source} ({files} walked files, {len(doc['files'])} analyzed); cold reindex {t_cold:.2f} s")

        t_sweep, moved = timed(lambda: colloquy._signatures_moved(session, root))
        assert moved is False
        print(f"  bare walk + stat         {t_walk * 1000:9.1f} ms")
        print(f"  _signatures_moved        {t_sweep * 1000:9.1f} ms  ratio {t_sweep / t_walk:.2f}  (aim <= 2)")
        t_sig, _ = timed(lambda: colloquy._project_signature(root))
        print(f"  _project_signature       {t_sig * 1000:9.1f} ms  ratio {t_sig / t_walk:.2f}")

        touched = next(r["path"] for r in doc["files"] if r["path"].endswith(".py"))
        path = os.path.join(root, touched)
        analyzed = []
        real = terrain2.classify_and_analyze

        def counting(p, base):
            analyzed.append(p)
            return real(p, base)

        def step():
            st = os.stat(path)
            os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns + 1_000_000))
            del analyzed[:]
            return colloquy._incremental_analyze_v1(session, root)

        terrain2.classify_and_analyze = counting
        try:
            t_step, _ = timed(step, runs=3)
        finally:
            terrain2.classify_and_analyze = real
        t_full, _ = timed(lambda: terrain2.analyze_directory(root), runs=2)
        print(f"  analyze_directory        {t_full * 1000:9.1f} ms")
        print(f"  v1 step, one touched     {t_step * 1000:9.1f} ms  ratio {t_step / t_full:.2f}  "
              f"files analyzed: {len(analyzed)} (aim: 1)")


if __name__ == "__main__":
    main()
