"""Speed of the incremental cache's checkpoint and of a restart from it.

    PYTHONPATH=build/python /usr/bin/python3 bench/checkpoint_speed.py [folder] [--cipher-only] [--first-only] [--rounds N]

The folder (default: the host's standard library) is copied into a temporary
directory, and the state and key folders point into another one. Then, each
restart a fresh process that times its own work (best of three):
- the in-process map `analyze_directory` of the tree (the anchor the
  reindex figures are also given against);
- the first reindex `_incremental_analyze` of an edit session with no
  checkpoint file (every file analyzed: the second generation's cold start);
- `save_incremental_cache` of that session (and its parts, packing and
  encrypting) and the file's size;
- `load_incremental_cache` of the project in a new process, and `cipher.decrypt`
  of the file's bytes alone (the file read apart);
- the first reindex of an edit session in a new process, which loads the
  checkpoint and analyzes nothing (the count is printed), and the same after
  touching one file, which analyzes that file alone;
- the first question of an edit session (`ChatSession.ask` with the provider
  stubbed): the wait until the provider is asked (the sweep's reindex, the
  index it makes and the checkpoint), from the checkpoint and without one,
  as a ratio to the map (aims: 0.5 and 1.5), with its parts and the whole
  turn.
Aim: load plus that first reindex within a fifth of the reindex without a
checkpoint. Wall and processor seconds are both printed: on a shared machine
the wall figures wander.

Then, in one more process, `cipher.encrypt` of the checkpoint's packed value
and `cipher.decrypt` of its file, in MB of the value's JSON text per second
(aim: 200 MB/s each), each against the host doing the same work with its own
modules in the same rounds: `zlib.compress(json.dumps(v).encode(), 6)` and
`json.loads(zlib.decompress(data))` (interleaved rounds, medians), and the
size of the host objects the decrypt makes (`sys.getsizeof`, each once).
`--cipher-only` makes one checkpoint and measures only that; `--first-only`
makes one and times the map and the first question only.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import sysconfig
import tempfile

CHILD = r"""
import json, os, sys, time, types
import colloquy, terrain2

root, what = sys.argv[1], sys.argv[2]
# The files a reindex analyzed: the parse cache's records made anew, against
# those the checkpoint's load gave. (A spy on the analyzer's functions would
# turn their own fast paths off: the parallel classification, the step that
# takes the records as core values.)
loaded = {}
real_load = colloquy.load_incremental_cache


def noting_load(r):
    cache = real_load(r)
    if isinstance(cache, dict):
        loaded.update(cache.get("results") or {})
    return cache


colloquy.load_incremental_cache = noting_load


def timed(fn):
    wall, cpu = time.perf_counter(), time.process_time()
    result = fn()
    return result, time.perf_counter() - wall, time.process_time() - cpu


session = types.SimpleNamespace(edit_config={"root": root}, index=types.SimpleNamespace(source_root=root))
out = {}
if what.startswith("cipher"):
    import statistics, zlib
    rounds = int(what.split(":")[1])
    with open(colloquy._incremental_cache_path(root), "rb") as f:
        data = f.read()
    value = colloquy.cipher.decrypt(data)
    text = json.dumps(value, separators=(",", ":")).encode()
    out["text_mb"] = len(text) / 1e6
    host_data = zlib.compress(text, 6)
    del text
    times = {"encrypt": [], "decrypt": [], "host_encode": [], "host_decode": []}
    cpu = {name: [] for name in times}
    jobs = (("encrypt", lambda: colloquy.cipher.encrypt(value)),
            ("decrypt", lambda: colloquy.cipher.decrypt(data)),
            ("host_encode", lambda: zlib.compress(json.dumps(value, separators=(",", ":")).encode(), 6)),
            ("host_decode", lambda: json.loads(zlib.decompress(host_data))))
    for _ in range(rounds):
        for name, job in jobs:
            result = None
            result, seconds, processor = timed(job)
            times[name].append(seconds)
            cpu[name].append(processor)
            del result
    out.update({name: statistics.median(t) for name, t in times.items()})
    out.update({name + "_cpu": statistics.median(t) for name, t in cpu.items()})
    out["payload_mb"] = (len(colloquy.cipher.encrypt(value)) - 36) / 1e6
    out["host_payload_mb"] = len(host_data) / 1e6
    # The host objects the decrypt makes, by kind (sys.getsizeof, each once).
    sizes, stack, seen = {}, [value], set()
    while stack:
        o = stack.pop()
        if id(o) in seen:
            continue
        seen.add(id(o))
        sizes[type(o).__name__] = sizes.get(type(o).__name__, 0) + sys.getsizeof(o)
        if type(o) is dict:
            stack.extend(o.keys())
            stack.extend(o.values())
        elif type(o) is list:
            stack.extend(o)
    out["value_mb"] = {k: v / 1e6 for k, v in sizes.items()}
elif what == "first":
    # The first question of an edit session as its turn makes it: the sweep's
    # reindex and index, then the checkpoint, until the provider is asked.
    # (The checkpoint's own functions stay unwrapped: the turn writes its file
    # beside the provider's call only while they are the module's.)
    parts = {"load": 0.0, "reindex": 0.0, "refresh": 0.0}
    refreshed = []

    def timing(name, real):
        def run(*args):
            start = time.perf_counter()
            try:
                return real(*args)
            finally:
                parts[name] += time.perf_counter() - start
                refreshed.append(time.perf_counter())
        return run

    colloquy.load_incremental_cache = timing("load", noting_load)
    colloquy._incremental_analyze = timing("reindex", colloquy._incremental_analyze)
    colloquy._reindex_after_write = timing("refresh", colloquy._reindex_after_write)
    os.environ.setdefault("ANTHROPIC_API_KEY", "bench-key")
    s = colloquy.ChatSession(terrain2.analyze_directory(root), "sonnet", edit_config={"root": root},
                             memory_enabled=False)
    asked = []
    s._ask_anthropic = lambda: asked.append((time.perf_counter(), time.process_time())) or "answer"
    wall, cpu = time.perf_counter(), time.process_time()
    s.ask("Where is the entry point?")
    out["turn"] = time.perf_counter() - wall
    out["wall"], out["cpu"] = asked[0][0] - wall, asked[0][1] - cpu
    out["load"] = parts["load"]
    out["reindex"] = parts["reindex"] - parts["load"]
    out["index"] = parts["refresh"] - parts["reindex"]
    out["save"] = asked[0][0] - refreshed[-1]  # the checkpoint, and the turn's own steps till the provider
    out["analyzed"] = sum(1 for k, v in s._parse_cache["results"].items() if loaded.get(k) is not v)
elif what == "map":
    _, out["wall"], out["cpu"] = timed(lambda: terrain2.analyze_directory(root))
elif what == "load":
    cache, out["wall"], out["cpu"] = timed(lambda: real_load(root))
    assert cache is not None
elif what == "decrypt":
    with open(colloquy._incremental_cache_path(root), "rb") as f:
        data = f.read()
    _, out["wall"], out["cpu"] = timed(lambda: colloquy.cipher.decrypt(data))
else:
    _, out["wall"], out["cpu"] = timed(lambda: colloquy._incremental_analyze(session, root))
    out["analyzed"] = sum(1 for k, v in session._parse_cache["results"].items() if loaded.get(k) is not v)
if what == "save":
    cache = session._parse_cache
    out["files"] = len(cache["results"])
    out["walked"] = len(cache["sig"])
    packed, out["pack"], _ = timed(lambda: colloquy._pack_incremental_cache(cache))
    _, out["encrypt"], _ = timed(lambda: colloquy.cipher.encrypt(packed))
    del packed
    _, out["save_wall"], out["save_cpu"] = timed(lambda: colloquy.save_incremental_cache(session))
    out["bytes"] = os.path.getsize(colloquy._incremental_cache_path(root))
print(json.dumps(out))
"""


def child(script, root, what, env):
    run = subprocess.run([sys.executable, script, root, what], capture_output=True, text=True, env=env, check=True)
    return json.loads(run.stdout)


def best(script, root, what, env, runs=3, before=None):
    results = []
    for _ in range(runs):
        if before:
            before()
        results.append(child(script, root, what, env))
    return min(results, key=lambda r: r["wall"]), min(r["cpu"] for r in results)


def report_cipher(script, root, env, rounds):
    c = child(script, root, f"cipher:{rounds}", env)
    mb = c["text_mb"]
    print(f"  cipher on the checkpoint's value ({mb:.1f} MB of JSON text; payload {c['payload_mb']:.2f} MB, "
          f"the host's zlib {c['host_payload_mb']:.2f} MB), medians of {rounds} rounds:")
    sizes = c["value_mb"]
    print(f"    the value as host objects: {sum(sizes.values()):.1f} MB ("
          + ", ".join(f"{k} {v:.1f}" for k, v in sorted(sizes.items()) if v >= 0.05) + ")")
    for ours, host, what in (("encrypt", "host_encode", "json.dumps + zlib.compress(6)"),
                             ("decrypt", "host_decode", "zlib.decompress + json.loads")):
        print(f"    cipher.{ours:<8}{c[ours]:7.3f} s  {mb / c[ours]:6.1f} MB/s (aim >= 200; processor "
              f"{c[ours + '_cpu']:.3f} s)   {what} {c[host]:7.3f} s: ratio {c[ours] / c[host]:.2f} "
              f"(processor {c[host + '_cpu']:.3f} s: ratio {c[ours + '_cpu'] / c[host + '_cpu']:.2f})")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder", nargs="?", default=sysconfig.get_paths()["stdlib"])
    parser.add_argument("--cipher-only", action="store_true", help="one checkpoint, then the cipher's figures")
    parser.add_argument("--rounds", type=int, default=5, help="rounds of the cipher's figures")
    parser.add_argument("--first-only", action="store_true", help="the map, then the first question's figures")
    args = parser.parse_args()
    source = args.folder
    with tempfile.TemporaryDirectory(prefix="checkpoint-bench-") as tmp:
        env = dict(os.environ, XDG_STATE_HOME=os.path.join(tmp, "state"), XDG_CONFIG_HOME=os.path.join(tmp, "config"))
        env.pop("ORVANE_CACHE_KEY", None)
        script = os.path.join(tmp, "child.py")
        with open(script, "w") as f:
            f.write(CHILD)
        root = os.path.join(tmp, "tree")
        shutil.copytree(source, root, symlinks=True, ignore=shutil.ignore_patterns("__pycache__"))
        root = os.path.realpath(root)

        # Every save leaves the file that the next cold run must not find.
        cache_dir = os.path.join(tmp, "state")
        if args.cipher_only:
            saved = child(script, root, "save", env)
            print(f"tree: {source} ({saved['walked']} walked files, {saved['files']} analyzed)")
            report_cipher(script, root, env, args.rounds)
            return
        def report_first(label, first, first_cpu, aim):
            print(f"  first question, {label:<14}{first['wall']:7.3f} s wall  {first_cpu:7.3f} s cpu  "
                  f"{first['wall'] / mapped['wall']:.2f}x the map's wall (aim <= {aim}; files analyzed: "
                  f"{first['analyzed']})")
            print(f"    load {first['load']:.3f}, reindex {first['reindex']:.3f}, index {first['index']:.3f}, "
                  f"checkpoint {first['save']:.3f} s; the whole turn {first['turn']:.3f} s")

        def first_question():
            first, first_cpu = best(script, root, "first", env)
            report_first("checkpoint", first, first_cpu, 0.5)
            first, first_cpu = best(script, root, "first", env,
                                    before=lambda: shutil.rmtree(cache_dir, ignore_errors=True))
            report_first("no checkpoint", first, first_cpu, 1.5)

        if args.first_only:
            child(script, root, "save", env)  # the checkpoint the first run starts from
            mapped, mapped_cpu = best(script, root, "map", env)
            print(f"tree: {source}")
            print(f"  the in-process map (anchor) {mapped['wall']:7.3f} s wall  {mapped_cpu:7.3f} s cpu")
            first_question()
            return
        cold, cold_cpu = best(script, root, "save", env, before=lambda: shutil.rmtree(cache_dir, ignore_errors=True))
        mapped, mapped_cpu = best(script, root, "map", env)
        print(f"tree: {source} ({cold['walked']} walked files, {cold['files']} analyzed)")
        print(f"  the in-process map (anchor) {mapped['wall']:7.3f} s wall  {mapped_cpu:7.3f} s cpu")
        print(f"  reindex without checkpoint  {cold['wall']:7.3f} s wall  {cold_cpu:7.3f} s cpu  "
              f"(files analyzed: {cold['analyzed']}); {cold['wall'] / mapped['wall']:.2f}x the map's wall "
              f"(aim <= 1.5 with the save)")
        print(f"  save                        {cold['save_wall']:7.3f} s wall  {cold['save_cpu']:7.3f} s cpu  "
              f"({cold['bytes'] / 1e6:.2f} MB on disk; pack {cold['pack']:.3f} s, encrypt {cold['encrypt']:.3f} s)")
        print(f"    reindex and save: {(cold['wall'] + cold['save_wall']) / mapped['wall']:.2f}x the map's wall")
        load, load_cpu = best(script, root, "load", env)
        print(f"  load                        {load['wall']:7.3f} s wall  {load_cpu:7.3f} s cpu")
        dec, dec_cpu = best(script, root, "decrypt", env)
        print(f"    of which cipher.decrypt   {dec['wall']:7.3f} s wall  {dec_cpu:7.3f} s cpu")
        warm, warm_cpu = best(script, root, "reindex", env)
        print(f"  first reindex from it       {warm['wall']:7.3f} s wall  {warm_cpu:7.3f} s cpu  "
              f"(load included; files analyzed: {warm['analyzed']}, aim 0)")
        print(f"    ratio to the reindex without checkpoint: wall {warm['wall'] / cold['wall']:.3f}, "
              f"cpu {warm_cpu / cold_cpu:.3f} (aim <= 0.2); {warm['wall'] / mapped['wall']:.2f}x the map's wall")

        first_question()

        touched = os.path.join(root, "os.py")
        if not os.path.isfile(touched):
            touched = next(os.path.join(d, n) for d, _, names in os.walk(root) for n in names if n.endswith(".py"))

        def touch():
            st = os.stat(touched)
            os.utime(touched, ns=(st.st_atime_ns, st.st_mtime_ns + 1_000_000))

        moved, moved_cpu = best(script, root, "reindex", env, before=touch)
        print(f"  the same, one file touched  {moved['wall']:7.3f} s wall  {moved_cpu:7.3f} s cpu  "
              f"(files analyzed: {moved['analyzed']}, aim 1)")
        report_cipher(script, root, env, args.rounds)


if __name__ == "__main__":
    main()
