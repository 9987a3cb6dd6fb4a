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
"""
import copy
import gc
import sys
import time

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


def main():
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
