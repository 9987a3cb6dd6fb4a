"""Times call-edge and reference resolution over a synthetic project at 1, 2
and 4 times a base file count and prints the growth per doubling (about 2
for linear work).

    PYTHONPATH=build/python /usr/bin/python3 bench/resolve_speed.py [base files]

Every file defines the same few names (run, main, a class Config with get),
so the name lists the rungs look in grow with the project: a resolver that
scans them per call shows a growth near 4. Each file calls and mentions those
shared names, its own helpers, an imported helper and the module-level
names of other files.

The host's cyclic collector is paused while a pass runs: its passes over a
heap that grows with the project (the records, the output's dicts) would
otherwise hide the growth of the resolution itself.

    PYTHONPATH=build/python /usr/bin/python3 bench/resolve_speed.py --code-index [folder] [--rounds N]

times the code index's own name resolution instead, over a real tree (the
host's standard library by default): on each of N fresh indexes (default 5)
the first `_resolve` of a `path:line` locator (the index's resolve tables and
its line table made then), the first line lookup alone on another fresh
index, then later `_resolve` calls of each form of a name (median of 21), and
a loop of read tools through `run_index_tool` with the session's activity
record, the record's share timed by wrapping `_record_activity`. Medians
over the rounds.
"""
import copy
import gc
import statistics
import sys
import sysconfig
import time
import types

import terrain2


def project(n):
    recs = []
    for i in range(n):
        path = "pkg/m%05d.py" % i
        nxt = "pkg/m%05d.py" % ((i + 1) % n)
        structure = [
            {"name": "run", "qualified_name": "run#Function", "type": "Function", "children": []},
            {"name": "main", "qualified_name": "main#Function", "type": "Function", "children": []},
            {"name": "helper%d" % i, "qualified_name": "helper%d#Function" % i, "type": "Function", "children": []},
            {"name": "Config", "qualified_name": "Config#Class", "type": "Class", "children": [
                {"name": "get", "qualified_name": "Config#Class.get#Method", "type": "Method", "children": []}]},
        ]
        calls, mentions = [], []
        for k in range(20):
            calls += [
                {"caller": "main#Function", "callee": "run", "line": k + 1, "indent": 4},
                {"caller": "main#Function", "callee": "helper%d" % ((i + 1) % n), "line": k + 1, "indent": 4},
                {"caller": "main#Function", "callee": "Config.get", "line": k + 1, "indent": 4},
                {"caller": "main#Function", "callee": "nxt.run", "line": k + 1, "indent": 4},
                {"caller": "main#Function", "callee": "obj.method", "line": k + 1, "indent": 4},
                {"caller": "<module>", "callee": "other%d" % k, "line": k + 1, "indent": 0},
            ]
            mentions += [
                {"name": "LIMIT%d" % ((i + k) % n), "kind": "name", "line": k + 1, "scope": "main#Function"},
                {"name": "SHARED", "kind": "name", "line": k + 1, "scope": "main#Function"},
                {"name": "nxt.helper%d" % ((i + 1) % n), "kind": "attribute", "line": k + 1, "scope": "<module>"},
            ]
        recs.append({
            "path": path, "language": "python", "structure": structure,
            "imports": [{"source": "import pkg.m as nxt", "resolved": [nxt]}],
            "calls": calls, "mentions": mentions,
            "_scope_defs": {"<module>": {"LIMIT%d" % i: [], "SHARED": []}, "main#Function": {}},
        })
    return recs


def timed(fn, recs):
    recs = copy.deepcopy(recs)
    gc.disable()
    try:
        t0 = time.perf_counter()
        out = fn(recs)
        return time.perf_counter() - t0, len(out)
    finally:
        gc.enable()


def ms(fn, *args):
    start = time.perf_counter()
    fn(*args)
    return (time.perf_counter() - start) * 1000


def cpu_ms(fn, *args):
    """The calling thread's own time: `_resolve` runs there, its lock released."""
    start = time.thread_time()
    fn(*args)
    return (time.thread_time() - start) * 1000


def name_forms(index):
    """One text of each form (codeindex_speed's), and a locator of a file at the top."""
    from codeindex_speed import _resolution_queries
    queries = _resolution_queries(index)
    if queries is None:
        sys.exit("no method in a .py file below a folder to name")
    forms = [(form, text) for form, text, _ in queries]
    top = next(p for p in index.module_id_by_path if "/" not in p and p.endswith(".py"))
    forms.insert(len(forms) - 1, ("a top-level locator", f"{top}:10"))
    return forms


def read_loop(colloquy, index, forms):
    """Read tools through run_index_tool with the activity record: (whole, record) per call, ms."""
    session = types.SimpleNamespace(index=index, live_activity=[], _activity_seq=0, edit_config=None,
                                    exec_config=None, _record_narration=lambda text: None)
    spent = []
    real = colloquy._record_activity

    def timed(*args):
        start = time.perf_counter()
        try:
            return real(*args)
        finally:
            spent.append((time.perf_counter() - start) * 1000)

    colloquy._record_activity = timed
    calls = []
    try:
        for tool in ("get_definition", "get_callers", "skim_source"):
            for form, text in forms:
                if form != "a miss":
                    spent.clear()
                    whole = ms(colloquy.run_index_tool, index, tool, {"name_or_id": text}, session)
                    calls.append((whole, sum(spent)))
    finally:
        colloquy._record_activity = real
    return calls


def code_index(args):
    import colloquy
    rounds = 5
    if "--rounds" in args:
        at = args.index("--rounds")
        rounds = int(args[at + 1])
        del args[at:at + 2]
    folder = args[0] if args else sysconfig.get_paths()["stdlib"]
    data = terrain2.analyze_directory(folder)
    forms = name_forms(colloquy.CodeIndex(data, folder))
    locator = dict(forms)["a locator"]
    first, spans, whole, record = [], [], [], []
    later, later_cpu = {form: [] for form, _ in forms}, {form: [] for form, _ in forms}
    for _ in range(rounds):
        gc.collect()
        index = colloquy.CodeIndex(data, folder)
        time.sleep(0.5)  # the index before is freed by then
        first.append(ms(index._resolve, locator))
        for form, text in forms:
            later[form].append(statistics.median(ms(index._resolve, text) for _ in range(21)))
            later_cpu[form].append(statistics.median(cpu_ms(index._resolve, text) for _ in range(21)))
        other = colloquy.CodeIndex(data, folder)
        spans.append(ms(other._resolve_line_locator, locator))
        del other
        calls = read_loop(colloquy, colloquy.CodeIndex(data, folder), forms)
        whole.append(statistics.median(c[0] for c in calls))
        record.append(statistics.median(c[1] for c in calls))
        del index
    print(f"{folder}: {len(data['files'])} files; medians of {rounds} fresh indexes; "
          f"load {' '.join(open('/proc/loadavg').read().split()[:3])}")
    print(f"  first _resolve of a locator          {statistics.median(first):8.2f} ms")
    print(f"  first line lookup alone              {statistics.median(spans):8.2f} ms")
    for form, _ in forms:
        print(f"  later _resolve of {form:<20}{statistics.median(later[form]):8.3f} ms  "
              f"(its thread's own time {statistics.median(later_cpu[form]):.3f} ms)")
    print(f"  read tool call, whole                {statistics.median(whole):8.2f} ms  (median call)")
    print(f"  of it the activity record            {statistics.median(record):8.3f} ms  (median call; "
          "the first call of each index pays the tables)")


def main():
    if "--code-index" in sys.argv:
        code_index([a for a in sys.argv[1:] if a != "--code-index"])
        return
    base = int(sys.argv[1]) if len(sys.argv) > 1 else 500
    rows = []
    for mult in (1, 2, 4):
        recs = project(base * mult)
        e, ne = timed(terrain2.resolve_call_edges, recs)
        r, nr = timed(terrain2.resolve_references, recs)
        rows.append((base * mult, e, ne, r, nr))
    prev = None
    for n, e, ne, r, nr in rows:
        growth = "" if prev is None else "  growth %.2f / %.2f" % (e / prev[0], r / prev[1])
        print("%6d files  edges %.3fs (%d)  references %.3fs (%d)%s" % (n, e, ne, r, nr, growth))
        prev = (e, r)


if __name__ == "__main__":
    main()
