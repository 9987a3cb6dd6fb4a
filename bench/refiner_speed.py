"""Refiner speed over a synthetic map: parse (node records), build_skims,
load_call_edges and the command line, at two sizes so a superlinear step
shows as a growing per-item time."""
import json
import os
import subprocess
import sys
import tempfile
import time

import refiner


def synthetic_map(n_files, per_file=40):
    files, edges, defs, flow, ext = [], [], {}, {}, {}
    for f in range(n_files):
        path = f"pkg{f % 50}/mod{f}.py"
        items = []
        for c in range(per_file // 4):
            methods = [{"type": "Method", "name": f"m{m}", "qualified_name": f"C{c}#Class.m{m}#Method",
                        "start_line": 10 * c + m + 2, "end_line": 10 * c + m + 3, "parameters": ["self", "x"],
                        "docstring": "Does the thing.", "children": []} for m in range(3)]
            items.append({"type": "Class", "name": f"C{c}", "qualified_name": f"C{c}#Class",
                          "start_line": 10 * c + 1, "end_line": 10 * c + 9, "extends": ["Base"], "children": methods})
        files.append({"path": path, "language": "python", "line_count": 400, "imports": [], "structure": items})
        for c in range(per_file // 4):
            scope = f"{path}::C{c}#Class.m0#Method"
            defs[scope] = {"v": [{"line": 10 * c + 3, "rhs": "self.m1(x)", "kind": "call", "indent": 8}]}
            flow[scope] = [{"line": 10 * c + 4, "text": "return v", "indent": 8}]
            ext[scope] = [{"name": "print", "line": 10 * c + 3, "indent": 8, "args": "v"}]
            edges.append({"caller": scope, "callee": f"{path}::C{c}#Class.m1#Method",
                          "sites": [{"line": 10 * c + 3, "indent": 8, "args": "x"}]})
    return {"schema": 3, "root": "/bench", "files": files, "edges": edges, "references": [], "inheritance": [],
            "external_calls": ext, "defs": defs, "flow": flow, "third_party": {}}


def timed(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def main():
    cli = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "bin", "refiner")
    for n in (500, 4000):
        data = synthetic_map(n)
        items = sum(1 for _ in data["files"]) * 41
        t_parse = timed(lambda: refiner.parse(data))
        t_skims = timed(lambda: refiner.build_skims(data, None, None))
        t_edges = timed(lambda: refiner.load_call_edges(data))
        with tempfile.TemporaryDirectory() as tmp:
            src = os.path.join(tmp, "map.json")
            with open(src, "w", encoding="utf-8") as f:
                json.dump(data, f)
            mb = os.path.getsize(src) / 1e6
            t_cli = timed(lambda: subprocess.run([sys.executable, cli, src], check=True, capture_output=True))
        print(f"{n} files, {items} nodes, {mb:.1f} MB: parse {t_parse:.3f} s ({t_parse / items * 1e6:.2f} us/node), "
              f"skims {t_skims:.3f} s, edges {t_edges:.3f} s, command line {t_cli:.2f} s")


if __name__ == "__main__":
    main()
