"""Construction speed of the code index over a large real map.

    PYTHONPATH=build/python /usr/bin/python3 bench/codeindex_speed.py [folder]

The folder defaults to the host's Python standard library. It is mapped once
with `terrain2.analyze_directory`; then the refiner's three calls on that map
are timed on their own (`refiner.parse`, `refiner.load_call_edges`,
`build_skims` with `max_steps=None`), then the whole construction of
`CodeIndex` ("the build": the same three calls, converting the map into the
core and the core's tables), then the first access of every derived table
(made for Python on demand). The index's own work is the build less the three
calls, plus the tables. Aim: the index's own work costs no more than the
three calls, so the build stays within twice their time. Peak resident memory
over the memory before the build is printed too.
"""
import gc
import resource
import sys
import sysconfig
import time

import colloquy
import refiner
import terrain2

DERIVED = ("imports_by_file", "callers_of", "callees_of", "edge_sites", "candidates_by_caller",
           "candidate_callers_of", "bases_of", "subclasses_of", "referenced_by", "references_out",
           "children_of", "unlisted_calls", "module_defs", "bindings", "binding_names", "file_lines",
           "file_language", "files_meta", "module_id_by_path")


def rss_kib():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def timed(fn, runs=3):
    """The best time of `runs` calls and the last result."""
    best, result = None, None
    for _ in range(runs):
        result = None  # the previous result goes before the next is made
        gc.collect()
        start = time.perf_counter()
        result = fn()
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best, result


def report(name, seconds, t_build, aim=None):
    """One query figure as a fraction of the build, with its aim when it has one."""
    line = f"  {name:<44}{seconds * 1000:9.2f} ms  1/{t_build / seconds if seconds else float('inf'):.0f} of the build"
    if aim is not None:
        line += f"  (aim <= 1/{aim})"
    print(line)


# Query figures, one section per family of queries; each takes the index,
# the map and the build time, and prints its figures through `report`.
def _resolution_queries(index):
    """One text of each form, named after a method in a .py file below a folder."""
    for node_id, node in index.nodes.items():
        path, _, qualified = node_id.partition("::")
        if (node.get("UI_category") == "function" and "." in qualified and "/" in path
                and path.endswith(".py") and node.get("start_line")):
            break
    else:
        return None
    bare = terrain2.strip_uid_tags(qualified)
    return (
        ("a full id", node_id, 1000),
        ("a short id", path.rsplit("/", 1)[1] + "::" + bare, 20),
        ("a bare name", node["label"], 20),
        ("a dotted name", bare, 20),
        ("a module path", path[:-3].replace("/", "."), 20),
        ("a path", path, 20),
        ("a locator", f"{path}:{node['start_line']}", 20),
        ("a miss", "no_symbol_of_this_name", 20),
    )


def section_resolution(index, data, t_build):
    queries = _resolution_queries(index)
    if queries is None:
        print("resolution: no method in a .py file below a folder to name")
        return
    print("resolution (each form of one method's name)")
    for method in ("_resolve", "_resolve_one"):
        for form, text, aim in queries:
            seconds, _ = timed(lambda: getattr(index, method)(text), runs=5)
            report(f"{method} of {form}", seconds, t_build, aim)
    for form, text, _ in queries:
        seconds, _ = timed(lambda: index.search_symbols(text), runs=5)
        report(f"search_symbols of {form}", seconds, t_build, 20 if form == "a bare name" else None)


def section_dispatch(index, data, t_build):
    pass


def section_cards(index, data, t_build):
    pass


def section_listings(index, data, t_build):
    pass


def section_flow(index, data, t_build):
    pass


def section_files(index, data, t_build):
    pass


SECTIONS = (section_resolution, section_dispatch, section_cards, section_listings, section_flow,
            section_files)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else sysconfig.get_paths()["stdlib"]
    data = terrain2.analyze_directory(folder)
    print(f"{folder}: {len(data['files'])} files, {len(refiner.parse(data)['symbols'])} symbols, "
          f"{len(data['edges'])} edges")

    t_parse, _ = timed(lambda: refiner.parse(data))
    t_edges, _ = timed(lambda: refiner.load_call_edges(data))
    t_skims, _ = timed(lambda: refiner.build_skims(data, [], max_steps=None))
    refiner_total = t_parse + t_edges + t_skims

    gc.collect()
    before = rss_kib()
    t_build, index = timed(lambda: colloquy.CodeIndex(data))
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss

    del index

    def tables():
        gc.collect()
        fresh = colloquy.CodeIndex(data)
        start = time.perf_counter()
        for name in DERIVED:
            getattr(fresh, name)
        return time.perf_counter() - start

    t_tables = min(tables() for _ in range(3))
    own = t_build - refiner_total + t_tables

    print(f"refiner.parse          {t_parse * 1000:8.1f} ms")
    print(f"refiner.load_call_edges{t_edges * 1000:8.1f} ms")
    print(f"build_skims (uncapped) {t_skims * 1000:8.1f} ms")
    print(f"  the three calls      {refiner_total * 1000:8.1f} ms")
    print(f"the build              {t_build * 1000:8.1f} ms  ({t_build / refiner_total:.2f}x the three calls)")
    print(f"derived tables (first) {t_tables * 1000:8.1f} ms")
    print(f"the index's own work   {own * 1000:8.1f} ms  ({own / refiner_total:.2f}x the three calls; aim <= 1)")
    print(f"peak memory            {max(0, peak - before) / 1024:8.1f} MiB over the memory before the build")

    index = colloquy.CodeIndex(data, folder)
    for section in SECTIONS:
        section(index, data, t_build)


if __name__ == "__main__":
    main()
