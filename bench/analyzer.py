"""The analyzer's figures in one run: the command line, the in-process map,
their growth and peak memory, pinmark's peak memory and the warm
incremental step, each as a ratio to a reference measured beside it.

    PYTHONPATH=build/python /usr/bin/python3 bench/analyzer.py [folder] [--multiple N] [--quick]
                                                             [--repeat R] [--threads N]
                                                             [--sequential] [--incremental]

The folder defaults to the host's Python standard library. Each figure is
measured on the folder itself (1x) and on `--multiple N` copies of it
(default 8; the files the analyzer walks, linked or copied into a temporary
folder that is removed after); `--quick` measures 1x alone.

References, per size:
- the raw tree-sitter parse of the files the map analyzed, each with its
  grammar (`langpack.get_parser(language).parse(bytes)`), on one thread, and
  on as many threads as the map's CPUs (8 on an 8-core machine), the files
  handed out largest first. The parse releases the host's lock, so the
  threaded run is the parallel floor; what it still holds the lock for (the
  copy of the bytes in, the tree's handle, freeing the tree) makes the floor
  slightly high, never low;
- the source bytes of those files;
- the full in-process map (`terrain2.analyze_directory`), run in a child
  process of its own so that its peak memory is its own.

The command line is `bin/terrain2 FOLDER --out FILE` in a child process; its
time is the child's whole run and its memory the child's peak resident size
(`ru_maxrss` of that child) over the peak of `bin/terrain2 --help` (the
interpreter and the modules). The in-process peak is the child's peak over
its resident size before the map. Pinmark's peak is
`pinmark.analyze_directory` over a generated project of about 12,000
HTML/CSS/JS/Python files (16 MB; `pinmark_driver.make_project`) in a child
process, over its size before the call. The incremental figures are at 1x:
every file's record parsed once (one thread), a cold `incremental_apply`
step, then a step with nothing changed and a warm step with one Python file
of median size re-parsed (names unchanged), each against the in-process map.

Runs share the machine, so every timing is printed as wall and processor
seconds; `--repeat R` repeats the timed runs R times, interleaved, and takes
medians. The map runs use every CPU the process may use (`--threads N`: the
first N of them). `--sequential` also maps the folder on one CPU, in this
process and with the command line, and checks that both give the same
bytes as on all CPUs. `--incremental` adds two steps: the same file with a
new top-level name nobody uses, then with a new name `get`, used widely.
"""
import argparse
import contextlib
import gc
import json
import os
import resource
import shutil
import statistics
import subprocess
import sys
import sysconfig
import tempfile
import threading
import time

import langpack
import terrain2

HERE = os.path.dirname(os.path.abspath(__file__))
CLI = os.path.join(os.path.dirname(HERE), "bin", "terrain2")


def rss_kib():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def peak_kib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


@contextlib.contextmanager
def on_cpus(threads):
    """This process (and the children it starts) on the first `threads` of
    its CPUs (0: all of them)."""
    allowed = os.sched_getaffinity(0)
    if threads:
        os.sched_setaffinity(0, set(sorted(allowed)[:threads]))
    try:
        yield
    finally:
        os.sched_setaffinity(0, allowed)


def timed_map(root, threads):
    """The map and its time, on `threads` of the process's CPUs (0: all)."""
    with on_cpus(threads):
        start = time.perf_counter()
        doc = terrain2.analyze_directory(root)
        return doc, time.perf_counter() - start


# ---- child processes: one measured run each, its result as JSON in a file

def child_main(kind, root, out):
    gc.collect()
    start_kib = rss_kib()
    wall, cpu = time.perf_counter(), time.process_time()
    if kind == "map":
        doc = terrain2.analyze_directory(root)
    else:
        import pinmark
        doc = pinmark.analyze_directory(root)
    wall, cpu = time.perf_counter() - wall, time.process_time() - cpu
    result = {"wall": wall, "cpu": cpu, "start_kib": start_kib, "peak_kib": peak_kib()}
    if kind == "map":
        result["files"] = [[os.path.join(doc["root"], r["path"]), r["language"]] for r in doc["files"]]
        result["unindexed"] = len(doc.get("unindexed", []))
    with open(out, "w") as f:
        json.dump(result, f)
    sys.stdout.flush()
    os._exit(0)  # the measured run ends here: no teardown to wait for


def child_env():
    """The environment for a child: the modules this process imported first."""
    env = dict(os.environ)
    folder = os.path.dirname(os.path.abspath(terrain2.__file__))
    env["PYTHONPATH"] = os.pathsep.join(p for p in (folder, env.get("PYTHONPATH")) if p)
    return env


def waited(argv, threads):
    """Runs argv on `threads` CPUs; (wall, processor seconds, peak KiB) of that
    child alone (its own rusage from wait4)."""
    with on_cpus(threads):
        start = time.perf_counter()
        proc = subprocess.Popen(argv, env=child_env(), stdout=subprocess.DEVNULL)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode:
        raise SystemExit(f"{' '.join(argv)} failed with status {proc.returncode}")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def child_run(kind, root, threads):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "result.json")
        waited([sys.executable, os.path.abspath(__file__), root, "--child", kind, out], threads)
        with open(out) as f:
            return json.load(f)


def cli_run(root, threads, out):
    """bin/terrain2 ROOT --out OUT: wall, processor seconds, peak KiB."""
    return waited([sys.executable, CLI, root, "--out", out], threads)


def cli_start_kib():
    """The command line's resident size before any work: its peak on --help."""
    return waited([sys.executable, CLI, "--help"], 0)[2]


# ---- references

def read_blobs(files):
    blobs = []
    for path, lang in files:
        with open(path, "rb") as f:
            blobs.append((lang, f.read()))
    blobs.sort(key=lambda b: -len(b[1]))
    return blobs


def raw_parse(blobs, threads):
    """(wall, processor seconds) of parsing every blob on `threads` threads,
    the files handed out largest first."""
    parsers = {lang: langpack.get_parser(lang) for lang in {lang for lang, _ in blobs}}
    work = iter(blobs)

    def run():
        for lang, data in work:
            try:
                parsers[lang].parse(data)
            except RuntimeError:  # over the parse budget: the analyzer stops there too
                pass

    gc.collect()
    wall, cpu = time.perf_counter(), time.process_time()
    if threads == 1:
        run()
    else:
        pool = [threading.Thread(target=run) for _ in range(threads)]
        for t in pool:
            t.start()
        for t in pool:
            t.join()
    return time.perf_counter() - wall, time.process_time() - cpu


def make_copies(root, dest, n):
    """n copies of the files the analyzer walks under root, in dest/copyK."""
    for path in terrain2.iter_files(root):
        rel = os.path.relpath(path, root)
        for k in range(n):
            target = os.path.join(dest, f"copy{k}", rel)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            try:
                os.link(path, target)
            except OSError:
                shutil.copyfile(path, target)


def pinmark_project(dest):
    sys.path.insert(0, HERE)
    try:
        import pinmark_driver
    finally:
        sys.path.remove(HERE)
    pinmark_driver.make_project(dest, 3000)
    files = nbytes = 0
    for dirpath, _, names in os.walk(dest):
        for name in names:
            files += 1
            nbytes += os.path.getsize(os.path.join(dirpath, name))
    return files, nbytes


# ---- the incremental steps

def incremental_figures(root, map_secs, repeat=1, extra=False):
    """The incremental apply over the same tree: a cold step, then (repeated)
    a step with nothing changed and one edited file with its names unchanged,
    each against the whole map's time; with `extra`, the same file with a new
    top-level name nobody uses, then one used widely. Returns the median
    seconds of the two repeated steps."""
    keys, pristine = [], {}
    start = time.perf_counter()
    for path in terrain2.iter_files(root):
        status, rec = terrain2.classify_and_analyze(path, root)
        if status == "ok":
            keys.append(path)
            pristine[path] = rec
    print(f"incremental: {len(keys)} records parsed in {time.perf_counter() - start:.2f} s (one thread)")
    state = terrain2.incremental_state()

    def step(changed, label):
        before = dict(state["frag"])
        gc.collect()
        wall, cpu = time.perf_counter(), time.process_time()
        terrain2.incremental_apply(state, keys, pristine, changed, set(), root)
        wall, cpu = time.perf_counter() - wall, time.process_time() - cpu
        rebuilt = sum(1 for k, v in state["frag"].items() if before.get(k) is not v)
        print(f"  {label}: {wall:.3f} s wall, {cpu:.3f} s cpu ({wall / map_secs:.3f} x the map), "
              f"{rebuilt} files resolved again")
        return wall

    step(set(keys), "cold step")
    # The edited file: a Python file of median size (not one of a cohort
    # language, which would bring in its whole cohort).
    py = sorted((os.path.getsize(k), k) for k in keys if pristine[k].get("language") == "python")
    edited = py[len(py) // 2][1] if py else keys[len(keys) // 2]
    nothing, one = [], []
    for _ in range(repeat):
        nothing.append(step(set(), "nothing changed"))
        one.append(step({edited}, f"one file re-parsed, names unchanged ({os.path.relpath(edited, root)})"))
    if extra:
        with open(edited, "rb") as f:
            text = f.read()
        for name, label in (("_bench_added_name", "the same file with a new top-level name nobody uses"),
                            ("get", "the same file with a new top-level name `get`, used widely")):
            with tempfile.TemporaryDirectory() as tmp:
                copy = os.path.join(tmp, os.path.basename(edited))
                with open(copy, "wb") as f:
                    f.write(text + f"\n\ndef {name}():\n    return 0\n".encode())
                status, rec = terrain2.classify_and_analyze(copy, tmp)
            rec["path"] = pristine[edited]["path"]
            pristine[edited] = rec
            step({edited}, label)
    return statistics.median(nothing), statistics.median(one)


# ---- the one-CPU check

def sequential_check(root, cli_out, tmp):
    """The map on one CPU against all CPUs, in process and on the command line."""
    doc, secs = timed_map(root, 0)
    text = json.dumps(doc)
    del doc
    gc.collect()
    seq, seq_secs = timed_map(root, 1)
    same = json.dumps(seq) == text
    del seq
    gc.collect()
    print(f"one CPU, in process: {seq_secs:.2f} s ({seq_secs / secs:.1f} x all CPUs); maps identical: {same}")
    one = os.path.join(tmp, "one-cpu.json")
    wall, cpu, _ = cli_run(root, 1, one)
    with open(cli_out, "rb") as a, open(one, "rb") as b:
        same_cli = a.read() == b.read()
    print(f"one CPU, command line: {wall:.2f} s wall, {cpu:.2f} s cpu; output identical: {same_cli}")
    os.remove(one)


# ---- the run

def measure_size(label, root, threads, repeat, tmp, cli_base):
    """Every timed run over one tree, repeated and interleaved: medians."""
    runs = {k: [] for k in ("map", "map_cpu", "map_mem", "parse1", "parse1_cpu", "parseT", "parseT_cpu",
                            "cli", "cli_cpu", "cli_mem")}
    blobs = None
    cli_out = os.path.join(tmp, f"map-{label}.json")
    for _ in range(repeat):
        child = child_run("map", root, threads)
        runs["map"].append(child["wall"])
        runs["map_cpu"].append(child["cpu"])
        runs["map_mem"].append(child["peak_kib"] - child["start_kib"])
        if blobs is None:
            blobs = read_blobs(child["files"])
            files, unindexed = len(child["files"]), child["unindexed"]
        for key, n in (("parse1", 1), ("parseT", threads)):
            wall, cpu = raw_parse(blobs, n)
            runs[key].append(wall)
            runs[key + "_cpu"].append(cpu)
        wall, cpu, peak = cli_run(root, threads, cli_out)
        runs["cli"].append(wall)
        runs["cli_cpu"].append(cpu)
        runs["cli_mem"].append(peak - cli_base)
    m = {k: statistics.median(v) for k, v in runs.items()}
    m["bytes"] = sum(len(b) for _, b in blobs)
    m["out_bytes"] = os.path.getsize(cli_out)
    m["cli_out"] = cli_out
    print(f"{label}: {files} files, {m['bytes'] / 1e6:.1f} MB ({unindexed} unindexed); medians of {repeat}:")
    print(f"  raw parse, one thread        {m['parse1']:7.2f} s wall {m['parse1_cpu']:7.2f} s cpu")
    print(f"  {f'raw parse, {threads} threads':<28} {m['parseT']:7.2f} s wall {m['parseT_cpu']:7.2f} s cpu")
    print(f"  in-process map               {m['map']:7.2f} s wall {m['map_cpu']:7.2f} s cpu "
          f"{m['map_mem'] / 1024:7.0f} MB peak over the start")
    print(f"  bin/terrain2 --out           {m['cli']:7.2f} s wall {m['cli_cpu']:7.2f} s cpu "
          f"{m['cli_mem'] / 1024:7.0f} MB peak over the start ({m['out_bytes'] / 1e6:.1f} MB written)")
    return m


def pinmark_figure(repeat, tmp):
    root = os.path.join(tmp, "pinmark")
    os.makedirs(root)
    files, nbytes = pinmark_project(root)
    walls, cpus, mems = [], [], []
    for _ in range(repeat):
        child = child_run("pinmark", root, 0)
        walls.append(child["wall"])
        cpus.append(child["cpu"])
        mems.append(child["peak_kib"] - child["start_kib"])
    wall, cpu, mem = (statistics.median(v) for v in (walls, cpus, mems))
    print(f"pinmark: {files} files, {nbytes / 1e6:.1f} MB: {wall:.2f} s wall {cpu:.2f} s cpu, "
          f"{mem / 1024:.0f} MB peak over the start")
    shutil.rmtree(root)
    return mem * 1024 / nbytes


def print_table(rows, labels):
    head = ["figure", "aim"] + labels
    print()
    print("| " + " | ".join(head) + " |")
    print("|" + "---|" * len(head))
    for row in rows:
        print("| " + " | ".join(row) + " |")


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("folder", nargs="?", default=sysconfig.get_paths()["stdlib"])
    ap.add_argument("--multiple", type=int, default=8)
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--repeat", type=int, default=1)
    ap.add_argument("--threads", type=int, default=0)
    ap.add_argument("--sequential", action="store_true")
    ap.add_argument("--incremental", action="store_true")
    ap.add_argument("--child", nargs=2, metavar=("KIND", "OUT"), help=argparse.SUPPRESS)
    args = ap.parse_args(argv[1:])
    root = os.path.realpath(args.folder)
    if args.child:
        child_main(args.child[0], root, args.child[1])
    cpus = len(os.sched_getaffinity(0))
    threads = min(args.threads, cpus) if args.threads else cpus
    repeat = max(1, args.repeat)
    n = args.multiple
    if n < 2:
        args.quick = True
    print(f"{root}, {threads} CPUs for the maps; load average {os.getloadavg()[0]:.1f}; "
          f"{time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}")

    with tempfile.TemporaryDirectory() as tmp:
        cli_base = cli_start_kib()
        sizes = {"1x": measure_size("1x", root, threads, repeat, tmp, cli_base)}
        if args.sequential:
            sequential_check(root, sizes["1x"]["cli_out"], tmp)
        os.remove(sizes["1x"]["cli_out"])
        if not args.quick:
            copies = os.path.join(tmp, "copies")
            make_copies(root, copies, n)
            sizes[f"{n}x"] = measure_size(f"{n}x", copies, threads, repeat, tmp, cli_base)
            shutil.rmtree(copies)
            os.remove(sizes[f"{n}x"]["cli_out"])
        pinmark_ratio = pinmark_figure(repeat, tmp)
    one = sizes["1x"]
    nothing, warm = incremental_figures(root, one["map"], repeat, args.incremental)
    print(f"load average {os.getloadavg()[0]:.1f} at the end")

    labels = list(sizes)

    def per_size(fn, digits=2):
        return [f"{fn(m):.{digits}f}" for m in sizes.values()]

    def only_1x(text):
        return [text] + ["-"] * (len(labels) - 1)

    rows = [
        ["`bin/terrain2`, all CPUs / raw one-thread parse", "<= 1.0"] + per_size(lambda m: m["cli"] / m["parse1"]),
        [f"`bin/terrain2`, all CPUs / {threads}-thread parse floor", "<= 2.0 (stretch)"]
        + per_size(lambda m: m["cli"] / m["parseT"]),
        ["in-process `analyze_directory`, all CPUs / raw one-thread parse", "<= 1.2"]
        + per_size(lambda m: m["map"] / m["parse1"]),
    ]
    if len(sizes) > 1:
        big = sizes[labels[-1]]
        rows.append([f"in-process time growth, 1x to {n}x (raw one-thread parse: "
                     f"{big['parse1'] / one['parse1']:.1f}x)", f"{n}x (linear)", "-",
                     f"{big['map'] / one['map']:.1f}x"])
    rows += [
        ["peak memory / source bytes, command line", "< 6"] + per_size(lambda m: m["cli_mem"] * 1024 / m["bytes"], 1),
        ["peak memory / source bytes, in process", "< 6"] + per_size(lambda m: m["map_mem"] * 1024 / m["bytes"], 1),
        ["`pinmark` peak memory / source bytes (12,000 generated files, 16 MB)", "< 15"] + only_1x(f"{pinmark_ratio:.1f}"),
        ["warm one-file `incremental_apply` step / full in-process map", "< 1%"] + only_1x(f"{warm / one['map']:.1%}"),
        ["no-change `incremental_apply` step / full in-process map", "-"] + only_1x(f"{nothing / one['map']:.1%}"),
        ["`bin/terrain2` processor time / raw one-thread parse", "-"] + per_size(lambda m: m["cli_cpu"] / m["parse1_cpu"]),
        ["in-process processor time / raw one-thread parse", "-"] + per_size(lambda m: m["map_cpu"] / m["parse1_cpu"]),
    ]
    print_table(rows, labels)


if __name__ == "__main__":
    main(sys.argv)
