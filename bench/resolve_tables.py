"""Times the cross-file table builders on synthetic projects at 1, 2 and 4
times a base file count and prints the growth per doubling (about 2 for
linear work). Each file holds classes with methods and bases, functions
sharing names across files, imports and construction assignments; one
name is defined in every file, the worst case for the by-name lists."""
import gc
import sys
import time

import terrain2


def project(n_files):
    recs = []
    for f in range(n_files):
        path = f"pkg{f % 50}/mod{f}.py"
        structure, defs = [], {}
        for c in range(8):
            name = f"C{f}_{c}"
            methods = [{"name": f"m{k}", "qualified_name": f"{name}#Class.m{k}#Method", "type": "Method",
                        "children": []} for k in range(6)]
            structure.append({"name": name, "qualified_name": f"{name}#Class", "type": "Class",
                              "extends": [f"C{max(f - 1, 0)}_{c}", "object"], "children": methods})
        for k in range(6):
            structure.append({"name": f"helper{k}", "qualified_name": f"helper{k}#Function", "type": "Function",
                              "children": []})
        defs["run#Function"] = {f"v{k}": [{"line": k + 1, "kind": "call", "rhs": f"C{f}_{k % 8}()"}]
                                for k in range(10)}
        imports = [{"source": f"from pkg{(f + 1) % 50}.mod{f + 1} import C{f + 1}_0",
                    "resolved": [f"pkg{(f + 1) % 50}/mod{f + 1}.py"]}]
        recs.append({"path": path, "language": "python", "structure": structure, "imports": imports,
                     "_scope_defs": defs})
    return recs


def best(fn, rounds=3):
    """The best of a few runs, with the host's collector held off."""
    out, figures = None, []
    for _ in range(rounds):
        gc.collect()
        gc.disable()
        t = time.perf_counter()
        out = fn()
        figures.append(time.perf_counter() - t)
        gc.enable()
    return out, min(figures)


def run(n):
    recs = project(n)
    times = {}
    tables, times["symbols"] = best(lambda: terrain2.build_symbol_indexes(recs))
    bindings, times["bindings"] = best(lambda: terrain2.build_name_bindings(recs))
    _, times["ancestry"] = best(lambda: terrain2.build_class_ancestry(recs, tables[3], bindings))
    _, times["instances"] = best(lambda: terrain2.infer_instance_types(recs, tables[3]))
    _, times["inheritance"] = best(lambda: terrain2.build_inheritance_edges(recs))
    return times


def main():
    base = int(sys.argv[1]) if len(sys.argv) > 1 else 5000
    rows = [(n, run(n)) for n in (base, 2 * base, 4 * base)]
    for key in rows[0][1]:
        figures = [r[key] for _, r in rows]
        growth = [b / a if a else float("nan") for a, b in zip(figures, figures[1:])]
        print(f"{key:12s} " + "  ".join(f"{x * 1000:8.1f} ms" for x in figures) +
              "   growth " + " ".join(f"{g:.2f}" for g in growth))


if __name__ == "__main__":
    main()
