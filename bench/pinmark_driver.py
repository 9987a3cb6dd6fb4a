"""Web anchor index drivers on a synthetic project at 1, 2 and 4 times a base
size (default 200 pages, each with its own stylesheet, script and Python
module of markup fragments, plus one stylesheet shared by every page): the first directory run with an empty cache, a rerun
with the filled cache (no file read: gather, cascade and join only), and
compute_cascades and build_anchors alone over the run's files map. Each time
is printed with its growth per doubling: about 2 when linear.

    PYTHONPATH=build/python /usr/bin/python3 bench/pinmark_driver.py [base pages]

With --cli PAGES it instead runs the command line (bin/pinmark) once over a
project of PAGES pages (3000 pages: 12,001 files, 16 MB) and prints its wall
and processor time and its peak memory as a multiple of the source bytes.
With --memory PAGES [RUNS] it runs analyze_directory in a child process per
run (default 3) over such a project and prints each run's wall and processor
time, its peak resident size (ru_maxrss) over its size before the call, as
bench/analyzer.py measures it, and its resident size once the call returned;
pair it with main's modules by PYTHONPATH.
"""
import os
import resource
import subprocess
import sys
import tempfile
import time

import pinmark


def make_project(root, pages):
    with open(os.path.join(root, "site.css"), "w") as f:
        f.write(".item { color: black; padding: 1px }\n.page .item { margin: 0 }\nli { list-style: none }\n")
    for i in range(pages):
        d = os.path.join(root, f"part{i % 10}")
        os.makedirs(d, exist_ok=True)
        items = "\n".join(f'  <li id="item-{i}-{k}" class="item c{k % 9}-{i}" data-k="{k}">x</li>' for k in range(40))
        with open(os.path.join(d, f"page{i}.html"), "w") as f:
            f.write(f'<div id="page-{i}" class="page">\n<ul class="list">\n{items}\n</ul>\n</div>\n')
        rules = "\n".join(f".c{k % 9}-{i}.item {{ color: c{k}; margin: {k}px }}\n#item-{i}-{k} {{ top: {k}px }}"
                          for k in range(20))
        with open(os.path.join(d, f"style{i}.css"), "w") as f:
            f.write(f"#page-{i} {{ padding: 0 }}\n{rules}\n@media print {{ .page {{ color: black }} }}\n")
        lookups = "\n".join(f"document.getElementById('item-{i}-{k}').classList.add('c{k % 9}-{i}');" for k in range(20))
        with open(os.path.join(d, f"app{i}.js"), "w") as f:
            f.write(lookups + "\n")
        with open(os.path.join(d, f"view{i}.py"), "w") as f:
            f.write(f'CARD = """\n<section id="card-{i}" class="card">a card of the page</section>\n"""\n'
                    f'CSS = """\n.card {{ color: red; fill: url(#grad-{i}) }}\n"""\n')


def timed(fn, *args, **kwargs):
    t = time.perf_counter()
    out = fn(*args, **kwargs)
    return time.perf_counter() - t, out


def source_bytes(root):
    return sum(os.path.getsize(os.path.join(d, f)) for d, _, files in os.walk(root) for f in files)


def command_line(pages):
    launcher = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "bin", "pinmark")
    env = dict(os.environ, ORVANE_PYTHON_DIR=os.path.dirname(os.path.abspath(pinmark.__file__)))
    with tempfile.TemporaryDirectory() as tmp:
        root = os.path.join(tmp, "site")
        os.mkdir(root)
        make_project(root, pages)
        size = source_bytes(root)
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        t = time.perf_counter()
        subprocess.run([sys.executable, launcher, root, "--out", os.path.join(tmp, "out.json")], env=env,
                       check=True, stdout=subprocess.DEVNULL)
        wall = time.perf_counter() - t
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu = after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime
        out = os.path.getsize(os.path.join(tmp, "out.json"))
    peak = after.ru_maxrss * 1024
    print(f"{pages} pages, {size / 1e6:.1f} MB of source, {out / 1e6:.0f} MB written: {wall:.2f} s wall, "
          f"{cpu:.2f} s cpu, peak {peak / 1e6:.0f} MB = {peak / size:.1f} x the source")


def rss_kib():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def child_peak(root):
    """In a child: one analyze_directory call; its times and peak as JSON on stdout."""
    import gc
    import json
    gc.collect()
    start = rss_kib()
    wall, cpu = time.perf_counter(), time.process_time()
    doc = pinmark.analyze_directory(root)
    wall, cpu = time.perf_counter() - wall, time.process_time() - cpu
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(json.dumps({"wall": wall, "cpu": cpu, "over_kib": peak - start, "after_kib": rss_kib() - start,
                      "files": len(doc["files"])}))
    sys.stdout.flush()
    os._exit(0)  # the measured run ends here: no teardown to wait for


def in_process_memory(pages, runs):
    import json
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in (os.path.dirname(os.path.abspath(pinmark.__file__)),
                                                    env.get("PYTHONPATH")) if p)
    with tempfile.TemporaryDirectory() as tmp:
        make_project(tmp, pages)
        size = source_bytes(tmp)
        for _ in range(runs):
            out = subprocess.run([sys.executable, os.path.abspath(__file__), "--child", tmp], env=env, check=True,
                                 capture_output=True, text=True).stdout
            r = json.loads(out)
            peak, after = r["over_kib"] * 1024, r["after_kib"] * 1024
            print(f"{pages} pages, {r['files']} files, {size / 1e6:.1f} MB of source: {r['wall']:.2f} s wall, "
                  f"{r['cpu']:.2f} s cpu, peak {peak / 1e6:.0f} MB over the start = {peak / size:.1f} x the source, "
                  f"{after / 1e6:.0f} MB after the call")


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "--cli":
        return command_line(int(sys.argv[2]))
    if len(sys.argv) > 2 and sys.argv[1] == "--child":
        return child_peak(sys.argv[2])
    if len(sys.argv) > 2 and sys.argv[1] == "--memory":
        return in_process_memory(int(sys.argv[2]), int(sys.argv[3]) if len(sys.argv) > 3 else 3)
    base = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    rows = {}
    for mult in (1, 2, 4):
        with tempfile.TemporaryDirectory() as root:
            make_project(root, base * mult)
            cache = {}
            first, doc = timed(pinmark.analyze_directory, root, cache=cache)
            rerun, doc = timed(pinmark.analyze_directory, root, cache=cache)
            cascade, _ = timed(pinmark.compute_cascades, doc["files"])
            join, cards = timed(pinmark.build_anchors, doc["files"])
            for name, t in (("first run", first), ("cached rerun", rerun), ("compute_cascades", cascade),
                            ("build_anchors", join)):
                rows.setdefault(name, []).append(t)
            print(f"{base * mult:>6} pages: {len(doc['files'])} files, {len(cards)} anchors")
    for name, times in rows.items():
        growth = " ".join(f"{b / a:4.2f}" for a, b in zip(times, times[1:]))
        print(f"{name:<18} " + " ".join(f"{t * 1000:9.1f} ms" for t in times) + f"   growth {growth}")


if __name__ == "__main__":
    main()
