"""Construction speed of the code index over a large real map.

    PYTHONPATH=build/python /usr/bin/python3 bench/codeindex_speed.py [folder] [--sections a,b] [--rounds N]

The folder defaults to the host's Python standard library. It is mapped once
with `terrain2.analyze_directory`; then the refiner's three calls on that map
are timed on their own (`refiner.parse`, `refiner.load_call_edges`,
`build_skims` with `max_steps=None`), then the whole construction of
`CodeIndex` ("the build": the same three calls, converting the map into the
core and the core's tables), then the first access of every derived table
(made for Python on demand). The index's own work is the build less the three
calls, plus the tables. The map itself (`analyze_directory`, timed first) is
the anchor of the build: aim, the build within half the map. Aim: the index's own work costs no more than the
three calls, so the build stays within twice their time. Peak resident memory
over the memory before the build is printed too, and (in a child process, so
nothing else of this run's heap counts) the resident memory a built index
keeps over the memory before it, without and with every derived table made
(`mention_index` and `skims_full` included), as a multiple of the analyzed
files' source bytes: aim, at most 8 times the source either way (`--memory`
prints only these). `--sections` runs only the
named query sections (e.g. `grep`, the regex search against ripgrep);
`--rounds` is how many interleaved rounds the grep section takes medians of.
"""
import argparse
import ctypes
import gc
import os
import resource
import shutil
import statistics
import subprocess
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


def settled_rss_kib():
    """The resident size once the collector ran, freed pages went back and the
    index's off-thread frees had time to end."""
    gc.collect()
    time.sleep(1.0)
    ctypes.CDLL("libc.so.6").malloc_trim(0)
    return rss_kib()


def memory_child(folder):
    """Prints the index's resident memory over its start, bare and with its tables."""
    data = terrain2.analyze_directory(folder)
    source = sum(os.path.getsize(os.path.join(folder, f["path"])) for f in data["files"])
    start = settled_rss_kib()
    index = colloquy.CodeIndex(data, folder)
    bare = settled_rss_kib() - start
    for name in DERIVED + ("mention_index", "skims_full"):
        getattr(index, name)
    full = settled_rss_kib() - start
    print(f"{source} {bare} {full}")


def memory_figures(folder):
    out = subprocess.run([sys.executable, os.path.abspath(__file__), folder, "--memory-child"], check=True,
                         capture_output=True, text=True).stdout.split()
    source, bare, full = (int(v) for v in out[-3:])
    for label, kib in (("the index, resident", bare), ("  with every derived table", full)):
        print(f"{label:<28}{kib / 1024:8.1f} MiB  ({kib * 1024 / source:.1f}x the {source / 1e6:.1f} MB of "
              f"source; aim <= 8)")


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
    """The dispatch expansion (the build less the build of the same map
    without its inheritance table, where nothing overrides anything), then
    the call tree, callers and hierarchy queries from their largest targets."""
    bare = dict(data, inheritance=[])
    whole, t_bare = [], []
    for _ in range(7):  # interleaved, so a change of load touches both alike
        whole.append(timed(lambda: colloquy.CodeIndex(data), runs=1)[0])
        t_bare.append(timed(lambda: colloquy.CodeIndex(bare), runs=1)[0])
    print(f"  dispatch: {len(index.overridden_by)} overridden base methods, {len(index.dispatch_hubs)} hubs, "
          f"{len(index.candidate_edges)} candidate entries")
    print(f"  the build {min(whole) * 1000:.1f} ms, without inheritance {min(t_bare) * 1000:.1f} ms: "
          f"the dispatch expansion about {(min(whole) - min(t_bare)) * 1000:.1f} ms (within the noise of a "
          f"loaded machine when near 0)")

    nodes = index.nodes
    functions = [i for i, n in nodes.items() if n.get("UI_category") == "function"]
    called = max(functions, key=lambda i: len(index.callers_of.get(i, ())))
    base = max(index.overridden_by, key=lambda i: len(index.overridden_by[i]), default=None)
    print(f"  most called: {called} ({len(index.callers_of.get(called, ()))} callers); most overridden: "
          f"{base} ({len(index.overridden_by.get(base, ()))} overrides)")
    for target in (called, base):
        if target is None:
            continue
        for direction in ("forward", "reverse"):
            for cand in (False, True):
                t, tree = timed(lambda: index.call_tree(target, direction, cand), runs=5)
                report(f"call_tree {direction}{' +cand' if cand else ''} ({tree['count']} rows)", t, t_build, 100)
    t, answer = timed(lambda: index.get_callers(called), runs=5)
    report(f"get_callers, most called ({len(answer['callers'])} rows)", t, t_build, 100)
    classes = [i for i, n in nodes.items() if n.get("UI_category") == "class"]
    widest = max(classes, key=lambda i: len(index.subclasses_of.get(i, ())), default=None)
    if widest is not None:
        t, answer = timed(lambda: index.get_hierarchy(widest), runs=5)
        report(f"get_hierarchy, most subclasses ({len(answer['subclasses'])})", t, t_build, 100)


def section_cards(index, data, t_build):
    # The mention index: built by the core within the build; the host's map on first access.
    files = index.enriched["files"]
    t, _ = timed(lambda: index._build_mention_index(files))
    report(f"_build_mention_index, {len(index.mention_index)} keys", t, t_build)

    def first_access():
        fresh = colloquy.CodeIndex(data)
        start = time.perf_counter()
        fresh.mention_index
        return time.perf_counter() - start

    report("  of which the host's map (first access)", min(first_access() for _ in range(3)), t_build)
    # An answer of 1000 code spans: every key kind of the index, and misses.
    keys = list(index.mention_index)
    names = [keys[i * len(keys) // 700] for i in range(700)] + [f"missing_{i}()" for i in range(300)]
    html = "<p>" + " and ".join(f"<code>{n.replace('&', '&amp;').replace('<', '&lt;')}</code>" for n in names) + "</p>"
    t, _ = timed(lambda: index.linkify(html))
    report("linkify, 1000 code spans", t, t_build, aim=100)
    classes = [i for i, n in index.nodes.items() if n.get("UI_category") == "class"]
    if classes:
        biggest = max(classes, key=lambda i: len(index.children_of.get(i, ())))
        t, _ = timed(lambda: index.get_definition(biggest))
        report(f"get_definition, {len(index.children_of.get(biggest, ()))} children", t, t_build, aim=100)


def section_listings(index, data, t_build):
    # named by module id, which every resolution ladder settles first
    largest = max(data["files"], key=lambda f: f.get("line_count") or 0)["path"] + "::<module>"
    for name, fn in (
            ("list_external_calls() whole repo", lambda: index.list_external_calls()),
            ("list_unresolved_calls() whole repo", lambda: index.list_unresolved_calls()),
            ("list_dependencies() whole repo", lambda: index.list_dependencies()),
            (f"list_dependencies({largest})", lambda: index.list_dependencies(largest))):
        report(name, timed(fn)[0], t_build, aim=50)
    report(f"read_source({largest}) whole", timed(lambda: index.read_source(largest))[0], t_build, aim=100)


def section_flow(index, data, t_build):
    pass


def _most_called(index, n, with_params=False):
    """The n functions with the most proven callers, most first."""
    functions = [i for i, node in index.nodes.items() if node.get("UI_category") == "function"
                 and (node.get("parameters") or not with_params)]
    return sorted(functions, key=lambda i: -len(index.callers_of.get(i, ())))[:n]


def section_forwardflow(index, data, t_build):
    """forwardflow of the 20 most-called functions; the slowest is held to the aim."""
    rows = []
    for target in _most_called(index, 20):
        t, answer = timed(lambda: index.forwardflow(target), runs=3)
        rows.append((t, target, len(answer.get("consumers", ())), len(answer.get("sinks", ()))))
    t, target, consumers, sinks = max(rows)
    print(f"  forwardflow of the 20 most-called: total {sum(r[0] for r in rows) * 1000:.1f} ms")
    report(f"forwardflow slowest ({consumers} consumers, {sinks} sinks)", t, t_build, 10)


def section_trace_path(index, data, t_build):
    """trace_path from the most connected function to one with no call edges:
    all three searches cover the start's whole part of the graph."""
    functions = [i for i, node in index.nodes.items() if node.get("UI_category") == "function"]
    start = max(functions, key=lambda i: len(index.callees_of.get(i, ())) + len(index.callers_of.get(i, ())))
    lone = next((i for i in functions if i not in index.callees_of and i not in index.callers_of), None)
    if lone is None:
        print("trace_path: no function without call edges")
        return
    t, answer = timed(lambda: index.trace_path(start, lone), runs=3)
    assert answer["path"] is None
    report("trace_path with no connecting chain", t, t_build, 20)
    called = next(i for i in _most_called(index, 2) if i != start)
    t, answer = timed(lambda: index.trace_path(start, called), runs=3)
    report(f"trace_path to the most called ({answer.get('direction')}, {len(answer['path'] or ())} rows)", t,
           t_build)


def section_profile(index, data, t_build):
    """profile of the most-called function (with parameters: its feeds are walked)."""
    target = _most_called(index, 1, with_params=True)[0]
    t, answer = timed(lambda: index.profile(target), runs=3)
    report(f"profile, most called ({len(answer.get('fed_by', {}))} fed parameters)", t, t_build, 10)


def section_skim(index, data, t_build):
    """skim_source of the scope with the longest outline, first and last page."""
    sid = max(index.skims_full, key=lambda i: index.skims_full[i].count("\n"))
    steps = index.skims_full[sid].count("\n") + 1
    report(f"skim_source, {steps} steps, first page", timed(lambda: index.skim_source(sid), runs=5)[0], t_build, 1000)
    last = max(0, steps - 1)
    report("skim_source, last page", timed(lambda: index.skim_source(sid, last), runs=5)[0], t_build, 1000)


def section_files(index, data, t_build):
    """The regex search (held to the build of the same map) and the markup queries."""
    root = str(index.source_root)
    size = sum(os.path.getsize(os.path.join(root, f["path"])) for f in index.files_meta)
    t_scan, _ = timed(lambda: index.markup(), runs=1)
    print(f"  first markup scan {t_scan * 1000:.1f} ms ({len(index.markup()['files'])} files with markup)")
    t_query, _ = timed(lambda: index.markup_find_anchor("main"))
    report("markup_find_anchor after the scan", t_query, t_build, 100)
    searches = [
        ("grep literal", "Copyright", False, 1),
        ("grep alternation of five words", "tokenize|closure|wrapper|deadline|hashable", False, 0.5),
        ("grep multiline", "def __init__\\(self\\):\n\\s+pass", True, 0.5),
    ]
    for name, pattern, multiline, ratio in searches:
        t, result = timed(lambda: index.grep(pattern, multiline=multiline), runs=2)
        print(f"  {name:<44}{t * 1000:9.1f} ms  {t / t_build:.2f}x the build (aim <= {1 / ratio:.0f}x)  "
              f"{size / t / 1e6:.0f} MB/s, {result['count']} hits")
    t, result = timed(lambda: index.grep("import"), runs=2)
    print(f"  {'grep literal with 1000 hits listed':<44}{t * 1000:9.1f} ms  {t / t_build:.2f}x the build (aim <= 1x)  "
          f"{result['count']} hits")


# Patterns with about 150 to 5000 hits on the standard library; past 1000
# the search still counts every hit but lists the first 1000.
GREP_PATTERNS = ("Copyright", "def __init__", "raise ValueError", "isinstance", "import")


def _anchor_command():
    """ripgrep when it is installed, else grep: the same files, line numbers, no colour."""
    rg = shutil.which("rg")
    if rg:
        return "rg", lambda pattern: [rg, "-n", "--no-heading", "--color", "never", "-e", pattern, "--"]
    grep = shutil.which("grep")
    return "grep -n (rg is not installed)", lambda pattern: [grep, "-n", "-E", "-e", pattern, "--"]


def section_grep(index, data, t_build, rounds=5):
    """`grep` against ripgrep over the same files (the index's analyzed files),
    one process per search, interleaved rounds, medians; the first search is
    timed apart (it makes the markup table once per index)."""
    root = str(index.source_root)
    files = [f["path"] for f in index.files_meta]
    name, command = _anchor_command()
    t, _ = timed(lambda: index.grep("no_such_text_anywhere_71"), runs=1)
    print(f"  grep against {name} over {len(files)} files; the first search {t * 1000:.0f} ms "
          f"(the markup table made once per index)")

    def anchor(pattern):
        start = time.perf_counter()
        out = subprocess.run(command(pattern) + files, cwd=root, capture_output=True, check=False)
        return time.perf_counter() - start, out.stdout.count(b"\n")

    ratios = []
    for pattern in GREP_PATTERNS:
        ours, theirs = [], []
        for _ in range(rounds):
            gc.collect()
            start = time.perf_counter()
            result = index.grep(pattern)
            ours.append(time.perf_counter() - start)
            seconds, lines = anchor(pattern)
            theirs.append(seconds)
        a, b = statistics.median(ours), statistics.median(theirs)
        ratios.append(a / b)
        same = "" if lines == result["count"] else f"; {name} found {lines} lines"
        print(f"  grep {pattern!r:<20}{a * 1000:8.1f} ms  {name.split()[0]} {b * 1000:7.1f} ms  ratio {a / b:5.2f} "
              f"(aim <= 3)  {result['count']} hits, {len(result['matches'])} listed{same}")
    print(f"  ratio over the patterns: {min(ratios):.2f} to {max(ratios):.2f} (medians of {rounds} rounds)")


def section_backflow(index, data, t_build):
    """`backflow` of the 20 most-called functions that record parameters: each
    one's best time, the slowest against the build (aim <= 1/10), and the peak
    resident memory of a call over the memory before it."""
    def hwm_kib():
        with open("/proc/self/status") as f:
            return next((int(line.split()[1]) for line in f if line.startswith("VmHWM:")), 0)

    functions = [i for i, n in index.nodes.items() if n.get("UI_category") == "function" and n.get("parameters")]
    top = sorted(functions, key=lambda i: -len(index.callers_of.get(i, ())))[:20]
    slowest, slowest_id, peak_kib, records = 0.0, None, 0, 0
    for target in top:
        t, answer = timed(lambda: index.backflow(target), runs=3)
        records += sum(len(v) for v in answer.get("origins", {}).values())
        if t > slowest:
            slowest, slowest_id = t, target
        gc.collect()
        before = rss_kib()
        with open("/proc/self/clear_refs", "w") as f:  # resets the peak (VmHWM) to the current size
            f.write("5")
        index.backflow(target)
        peak_kib = max(peak_kib, hwm_kib() - before)
    if slowest_id is None:
        print("backflow: no function with parameters")
        return
    print(f"backflow of the {len(top)} most-called functions with parameters ({records} origin records; "
          f"most called {len(index.callers_of.get(top[0], ()))} callers)")
    report(f"slowest: {slowest_id[-40:]}", slowest, t_build, aim=10)
    print(f"  peak memory of one call {peak_kib} KiB over the memory before it")


SECTIONS = (section_resolution, section_dispatch, section_cards, section_listings, section_flow,
            section_files,
            section_backflow,
            section_forwardflow,
            section_trace_path,
            section_profile,
            section_skim,
            section_grep,
            )


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder", nargs="?", default=sysconfig.get_paths()["stdlib"])
    parser.add_argument("--sections", help="comma-separated section names (section_NAME), e.g. grep")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--memory", action="store_true", help="only the resident memory figures")
    parser.add_argument("--memory-child", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    folder = args.folder
    if args.memory_child:
        memory_child(folder)
        return
    if args.memory:
        memory_figures(folder)
        return
    chosen = set(args.sections.split(",")) if args.sections else None
    t_map, data = timed(lambda: terrain2.analyze_directory(folder))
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
    print(f"the map (anchor)       {t_map * 1000:8.1f} ms  (the build {t_build / t_map:.2f}x the map; aim <= 0.5)")
    print(f"derived tables (first) {t_tables * 1000:8.1f} ms")
    print(f"the index's own work   {own * 1000:8.1f} ms  ({own / refiner_total:.2f}x the three calls; aim <= 1)")
    print(f"peak memory            {max(0, peak - before) / 1024:8.1f} MiB over the memory before the build")
    memory_figures(folder)

    index = colloquy.CodeIndex(data, folder)
    for section in SECTIONS:
        if chosen is not None and section.__name__.removeprefix("section_") not in chosen:
            continue
        if section is section_grep:
            section(index, data, t_build, args.rounds)
        else:
            section(index, data, t_build)


if __name__ == "__main__":
    main()
