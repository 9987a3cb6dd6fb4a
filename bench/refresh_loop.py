"""A loop of refreshes after one-line writes on a large project.

    PYTHONPATH=build/python /usr/bin/python3 bench/refresh_loop.py [count] [folder]

The folder (default: the host's Python standard library) is copied into a
temporary directory, mapped and indexed, and the reindex caches are warmed by
one refresh. Then a body line of `fileinput.py` (or of the first module with
one) is given a new trailing comment `count` times (default 15), each written
to disk and followed by `_reindex_after_write`, as an edit session's write
would be; the collector runs and the process waits 0.6 s before each, so the
index replaced by the run before is freed by then. Printed: the medians of the
refresh, of its map step (`_incremental_analyze`) and of the rest (the new
index), and every refresh's time; then the processor time per refresh, of
the process (every thread) and of the calling thread, as medians, since
wall times wander with the machine's load.
"""
import gc
import os
import shutil
import statistics
import sys
import sysconfig
import tempfile
import time
import types

import colloquy


def body_line(lines):
    for i, line in enumerate(lines):
        if line.startswith("        ") and line.strip() and not line.rstrip().endswith((":", ",", "(", "\\")) \
                and '"""' not in line:
            return i
    return None


def pick_file(root):
    first = os.path.join(root, "fileinput.py")
    candidates = [first] if os.path.exists(first) else []
    for folder, _, names in os.walk(root):
        candidates += [os.path.join(folder, n) for n in sorted(names) if n.endswith(".py")]
    for path in candidates:
        with open(path, encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines(True)
        at = body_line(lines)
        if at is not None:
            return path, lines, at
    sys.exit("no Python file with an indented body line found")


def main():
    args = sys.argv[1:]
    count = int(args[0]) if args else 15
    source = args[1] if len(args) > 1 else sysconfig.get_paths()["stdlib"]
    with tempfile.TemporaryDirectory(prefix="refresh-loop-") as tmp:
        os.environ["XDG_STATE_HOME"] = os.path.join(tmp, "state")
        root = os.path.join(tmp, "tree")
        shutil.copytree(source, root, symlinks=True, ignore=shutil.ignore_patterns("__pycache__"))
        root = os.path.realpath(root)
        data = colloquy.terrain2.analyze_directory(root)
        session = types.SimpleNamespace(index=colloquy.CodeIndex(data, root), edit_config={"root": root},
                                        exec_config=None, edit_snapshots=[], edited_originals={},
                                        _touched_scopes=[], _scope_card_shown=True, turn_committed_write=False,
                                        _record_narration=lambda text: None)
        colloquy._reindex_after_write(session, session.index, root)  # warms the reindex caches
        path, lines, at = pick_file(root)
        print(f"tree: {source} ({len(data['files'])} files analyzed); edit: {os.path.relpath(path, root)} line {at + 1}")
        steps = []
        real = colloquy._incremental_analyze

        def timed(*a, **k):
            begin = time.perf_counter()
            try:
                return real(*a, **k)
            finally:
                steps.append(time.perf_counter() - begin)

        colloquy._incremental_analyze = timed
        total = []
        process = []
        calling = []
        try:
            for i in range(count):
                lines[at] = lines[at].rstrip("\n").split("  # edit ")[0] + f"  # edit {i}\n"
                with open(path, "w", encoding="utf-8") as f:
                    f.writelines(lines)
                gc.collect()
                time.sleep(0.6)
                held = session.index
                cpu, own = time.process_time(), time.thread_time()
                begin = time.perf_counter()
                colloquy._reindex_after_write(session, held, root)
                total.append(time.perf_counter() - begin)
                process.append(time.process_time() - cpu)
                calling.append(time.thread_time() - own)
                del held
        finally:
            colloquy._incremental_analyze = real
        rest = [t - s for t, s in zip(total, steps)]
        ms = lambda v: f"{v * 1e3:.1f} ms"
        print(f"refresh, median {ms(statistics.median(total))}  (of {count}; aim <= 150 ms)")
        print(f"  of it the map step {ms(statistics.median(steps))}, the new index {ms(statistics.median(rest))} (medians)")
        print(f"  processor time, median: the process {ms(statistics.median(process))}, "
              f"the calling thread {ms(statistics.median(calling))}")
        print("  every refresh (ms): " + " ".join(f"{t * 1e3:.0f}" for t in total))
        print(f"  load average at the end: {' '.join(f'{x:.1f}' for x in os.getloadavg())}")


if __name__ == "__main__":
    main()
