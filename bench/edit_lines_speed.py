"""Speed of one `edit_lines` call on a large project, by phase.

    PYTHONPATH=build/python /usr/bin/python3 bench/edit_lines_speed.py [folder] [--runs N] [--pause S]

The folder (default: the host's Python standard library) is copied into a
temporary directory, mapped, and given to an edit session whose reindex
caches are warmed by one refresh. Then one line inside a function body of a
mid-sized module is replaced, N times (default 5), each through
`run_index_tool` as the model's call would go, with the phases timed by
wrapping the functions the transaction looks up at each call: the editor's
write with its syntax check (`apply_block`), the syntax gate, the reindex
(`_reindex_after_write`) and the graph diff (`static_diff`). The rest of the
call is the rest, with the share of its larger steps (path resolution,
snapshot, ledger, diff narration, the wrapper's activity record). The
replaced index is freed when the caller lets go of it, right after the call;
that release is timed apart and added for the aim: the whole call within 1.5
times its reindex phase. The reindex phase is the refresh: the map's
incremental step (`_incremental_analyze`, its share shown) and the new index,
which takes the rows it shares with the one it replaces; aim, its median
within 150 ms. Its anchor, timed in the same run after the calls: a
`CodeIndex` built fresh over the last map (median of N), the refresh shown as
a multiple of it. A wrapped editor function counts as replaced, so the
transaction calls it with host values: N more calls with nothing wrapped give
the whole call as a session makes it. Best run shown (by whole-call time), and the median
of the reindex phase over the runs. `--pause S` waits S seconds before each
run (default 0), so the index replaced by the run before is freed by then, as
between a model's calls; without it, each run's reindex shares the process's
heap with the freeing of the index before.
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


class Phases:
    """Wraps named functions on their holders and sums their time per run."""

    def __init__(self):
        self.spent = {}
        self.undo = []

    def wrap(self, holder, attr, label):
        real = getattr(holder, attr)

        def timed(*args, **kwargs):
            start = time.perf_counter()
            try:
                return real(*args, **kwargs)
            finally:
                self.spent[label] = self.spent.get(label, 0.0) + time.perf_counter() - start

        setattr(holder, attr, timed)
        self.undo.append((holder, attr, real))

    def restore(self):
        for holder, attr, real in reversed(self.undo):
            setattr(holder, attr, real)


def pick_target(index, root):
    """A module of a few hundred lines and the body line of one of its functions."""
    best = None
    for node in index.nodes.values():
        path = node.get("path") or ""
        if node.get("symbolKind") not in ("Function", "Method") or not path.endswith(".py"):
            continue
        start, end = node.get("start_line"), node.get("end_line")
        if not start or not end or end - start < 3:
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
        if not 400 <= len(lines) <= 1500:
            continue
        line = lines[start]  # the first body line
        if line.strip() and not line.rstrip().endswith(("\\", ",", "(", "[", "{", ":")) and '"""' not in line:
            best = (path, start + 1, line)
            break
    return best


def main():
    args = sys.argv[1:]
    runs = 5
    if "--runs" in args:
        at = args.index("--runs")
        runs = int(args[at + 1])
        del args[at:at + 2]
    pause = 0.0
    if "--pause" in args:
        at = args.index("--pause")
        pause = float(args[at + 1])
        del args[at:at + 2]
    source = args[0] if args else sysconfig.get_paths()["stdlib"]
    with tempfile.TemporaryDirectory(prefix="edit-lines-bench-") as tmp:
        os.environ["XDG_STATE_HOME"] = os.path.join(tmp, "state")
        root = os.path.join(tmp, "tree")
        shutil.copytree(source, root, symlinks=True, ignore=shutil.ignore_patterns("__pycache__"))
        root = os.path.realpath(root)
        start = time.perf_counter()
        data = colloquy.terrain2.analyze_directory(root)
        index = colloquy.CodeIndex(data, root)
        session = types.SimpleNamespace(index=index, edit_config={"root": root}, exec_config=None,
                                        edit_snapshots=[], edited_originals={}, _touched_scopes=[],
                                        _scope_card_shown=True, turn_committed_write=False,
                                        _record_narration=lambda text: None)
        colloquy._reindex_after_write(session, session.index, root)  # warms the reindex caches
        warm = time.perf_counter() - start
        target = pick_target(session.index, root)
        if target is None:
            sys.exit("no module of 400-1500 lines with a plain function body line found")
        rel, line_no, line = target
        print(f"tree: {source} ({len(data['files'])} files analyzed; map and warm-up {warm:.1f} s)")
        print(f"edit: {rel} line {line_no}: {line.strip()[:60]!r}")

        phases = Phases()
        phases.wrap(colloquy.editor, "apply_block", "write")
        phases.wrap(colloquy, "_syntax_gate", "gate")
        phases.wrap(colloquy, "_reindex_after_write", "reindex")
        phases.wrap(colloquy, "_incremental_analyze", "analyze")
        phases.wrap(colloquy.editor, "static_diff", "diff")
        for holder, attr in ((colloquy.editor, "resolve_target"), (colloquy.editor, "take_snapshot"),
                             (colloquy.editor, "ledger_append"), (colloquy, "_narrate_write_diff"),
                             (colloquy, "_record_activity")):
            phases.wrap(holder, attr, attr)
        def one_call(i):
            content = f"{line.rstrip()}  # edit {i}\n"
            gc.collect()
            time.sleep(pause)
            held = session.index
            begin = time.perf_counter()
            receipt = colloquy.run_index_tool(held, "edit_lines",
                                              {"path": rel, "content": content, "start_line": line_no}, session)
            whole = time.perf_counter() - begin
            if receipt.get("syntax") != "ok":
                sys.exit(f"the edit did not land: {receipt}")
            # The replaced index goes when the caller lets go of it.
            begin = time.perf_counter()
            del held
            return whole, time.perf_counter() - begin

        rows = []
        try:
            for i in range(runs):
                phases.spent = {}
                whole, release = one_call(i)
                rows.append((whole, dict(phases.spent, release=release)))
        finally:
            phases.restore()
        # A wrapped editor function is a replaced one, so the transaction
        # calls it through host values; the same calls with nothing wrapped
        # take the editor's own paths, as a session's calls do.
        plain = sorted(one_call(runs + i) for i in range(runs))

        def fresh_build():
            gc.collect()
            time.sleep(pause)
            begin = time.perf_counter()
            built = colloquy.CodeIndex(session.index.raw, root)
            elapsed = time.perf_counter() - begin
            del built
            return elapsed

        fresh = sorted(fresh_build() for _ in range(runs))
        anchor = fresh[len(fresh) // 2]
        whole, spent = min(rows, key=lambda r: r[0])
        median_reindex = sorted(r[1]["reindex"] for r in rows)[len(rows) // 2]
        median_analyze = sorted(r[1].get("analyze", 0.0) for r in rows)[len(rows) // 2]
        rest = whole - sum(v for k, v in spent.items() if k not in ("release", "analyze"))
        for label in ("write", "gate", "reindex", "diff"):
            print(f"  {label:<20} {spent.get(label, 0.0) * 1000:9.1f} ms")
        print("  of the rest:")
        for label in ("resolve_target", "take_snapshot", "ledger_append", "_narrate_write_diff", "_record_activity"):
            print(f"    {label:<18} {spent.get(label, 0.0) * 1000:9.1f} ms")
        print(f"  {'rest':<20} {rest * 1000:9.1f} ms")
        print(f"  {'reindex, median':<20} {median_reindex * 1000:9.1f} ms  (of {len(rows)} runs; aim <= 150 ms; "
              f"{median_reindex / anchor:.2f}x a fresh CodeIndex)")
        print(f"    {'of it the map step':<18} {median_analyze * 1000:9.1f} ms  (median)")
        print(f"  {'fresh CodeIndex':<20} {anchor * 1000:9.1f} ms  (the anchor: median of {len(fresh)} over the last map)")
        print(f"  {'whole':<20} {whole * 1000:9.1f} ms  ratio to reindex {whole / spent['reindex']:.2f}")
        print(f"  {'release':<20} {spent['release'] * 1000:9.1f} ms  (the replaced index, freed after the call)")
        total = whole + spent["release"]
        print(f"  {'with release':<20} {total * 1000:9.1f} ms  ratio to reindex {total / spent['reindex']:.2f}  "
              "(aim <= 1.5)")
        plain_whole, plain_release = plain[0]
        print(f"  {'unwrapped, whole':<20} {plain_whole * 1000:9.1f} ms  (best of {len(plain)}, the editor's own paths; "
              f"median {plain[len(plain) // 2][0] * 1000:.1f} ms)")
        print(f"  {'unwrapped, release':<20} {plain_release * 1000:9.1f} ms")
        print(f"  load average at the end: {' '.join(f'{x:.1f}' for x in os.getloadavg())}")


if __name__ == "__main__":
    main()
