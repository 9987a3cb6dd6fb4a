"""Where the in-process map's memory goes: each section's host objects by
kind (dict, list, str, int), counted once per object (sys.getsizeof, so the
allocator's own overhead is left out), and how many str objects hold a text
that another one holds too.

    PYTHONPATH=build/python /usr/bin/python3 bench/host_map_memory.py [folder] [--reindex]

The folder defaults to the host's Python standard library. Also printed: the
resident size the map keeps once the call returned (over the size before),
the peak over the same start, the part of the resident growth held in the
allocator's per-thread heaps (nearly all of it free room at their tops,
which the allocator keeps), and the source bytes of the analyzed files.
`--reindex` measures the same of the parse cache that the first reindex of a
session (`colloquy._incremental_analyze`, no checkpoint) leaves on it, each
section of the cache by kind, in place of the map.
"""
import collections
import gc
import os
import resource
import sys
import sysconfig
import time

import terrain2
from analyzer import rss_kib


def thread_heaps_kib():
    """Resident KiB of the allocator's per-thread heaps: each is a mapping at a
    64 MiB boundary whose unused rest is reserved without access up to the
    next boundary."""
    span = 64 << 20
    maps, total = [], 0
    with open("/proc/self/smaps") as f:
        for line in f:
            parts = line.split()
            if parts and "-" in parts[0] and not parts[0].endswith(":"):
                lo, hi = (int(x, 16) for x in parts[0].split("-"))
                maps.append([lo, hi, parts[1], len(parts) > 5, 0])
            elif parts and parts[0] == "Rss:":
                maps[-1][4] = int(parts[1])
    for here, after in zip(maps, maps[1:]):
        lo, hi, _, named, rss = here
        if (not named and lo % span == 0 and after[0] == hi and after[2].startswith("---")
                and after[1] == lo + span):
            total += rss
    return total


def walk(v, seen, sizes, counts):
    # Iterative, so a deep map needs no recursion limit.
    stack = [v]
    while stack:
        o = stack.pop()
        if id(o) in seen:
            continue
        seen.add(id(o))
        kind = type(o).__name__
        sizes[kind] += sys.getsizeof(o)
        counts[kind] += 1
        if type(o) is dict:
            for k, x in o.items():
                stack.append(k)
                stack.append(x)
        elif type(o) in (list, tuple, set):
            stack.extend(o)


def reindex(folder):
    import tempfile
    import types
    os.environ["XDG_STATE_HOME"] = tempfile.mkdtemp(prefix="host-map-memory-")  # no checkpoint is found or kept
    import colloquy
    root = os.path.realpath(folder)
    session = types.SimpleNamespace(edit_config=None, index=types.SimpleNamespace(source_root=root))
    gc.collect()
    before = rss_kib()
    wall = time.perf_counter()
    colloquy._incremental_analyze(session, root)
    wall = time.perf_counter() - wall
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    time.sleep(1)
    kept = rss_kib()
    cache = session._parse_cache
    print(f"first reindex of {folder}: {len(cache['results'])} records, {wall:.2f} s; resident after "
          f"{(kept - before) / 1024:.1f} MiB over the start; peak {(peak - before) / 1024:.1f} MiB")
    sections = [(k, cache[k]) for k in cache if k != "v2state"] + [(f"v2state.{k}", v) for k, v in cache["v2state"].items()]
    seen, total = set(), collections.Counter()
    for key, value in sections:
        sizes, counts = collections.Counter(), collections.Counter()
        walk(value, seen, sizes, counts)
        total.update(sizes)
        if sum(sizes.values()) >= 0.05e6:
            kinds = "  ".join(f"{k} {sizes[k] / 1e6:.1f} ({counts[k]})" for k in sorted(sizes))
            print(f"  {key:22s} {sum(sizes.values()) / 1e6:6.1f} MB   {kinds}")
    print(f"  {'whole cache':22s} {sum(total.values()) / 1e6:6.1f} MB   "
          + "  ".join(f"{k} {total[k] / 1e6:.1f}" for k in sorted(total)))


def main():
    args = [a for a in sys.argv[1:] if a != "--reindex"]
    folder = args[0] if args else sysconfig.get_paths()["stdlib"]
    if "--reindex" in sys.argv[1:]:
        return reindex(folder)
    gc.collect()
    before, heaps_before = rss_kib(), thread_heaps_kib()
    wall = time.perf_counter()
    doc = terrain2.analyze_directory(folder)
    wall = time.perf_counter() - wall
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    heaps = thread_heaps_kib() - heaps_before
    # The reclaimer's last frees and release run after the call returns.
    kept = rss_kib()
    for _ in range(20):
        time.sleep(0.5)
        now = rss_kib()
        if now >= kept:
            break
        kept = now
    source = 0
    for r in doc["files"]:
        try:
            source += os.path.getsize(os.path.join(doc["root"], r["path"]))
        except OSError:
            pass
    mb = 1e6
    print(f"map of {folder}: {len(doc['files'])} files, {source / mb:.1f} MB of source, {wall:.2f} s")
    print(f"resident after the call: {(kept - before) / 1024:.1f} MiB over the start; "
          f"peak {(peak - before) / 1024:.1f} MiB ({(peak - before) * 1024 / source:.1f} x the source); "
          f"in the per-thread heaps just after the call {heaps / 1024:.1f} MiB")
    seen = set()
    total = collections.Counter()
    for key, value in doc.items():
        sizes, counts = collections.Counter(), collections.Counter()
        walk(value, seen, sizes, counts)
        total.update(sizes)
        size = sum(sizes.values())
        if size < 0.05 * mb:
            continue
        kinds = "  ".join(f"{k} {sizes[k] / mb:.1f} ({counts[k]})" for k in sorted(sizes))
        print(f"  {key:16s} {size / mb:6.1f} MB   {kinds}")
    size = sum(total.values())
    print(f"  {'whole map':16s} {size / mb:6.1f} MB = {size / source:.2f} x the source   "
          + "  ".join(f"{k} {total[k] / mb:.1f}" for k in sorted(total)))
    texts = collections.Counter()
    stack, seen = [doc], set()
    while stack:
        o = stack.pop()
        if id(o) in seen:
            continue
        seen.add(id(o))
        if type(o) is str:
            texts[o] += 1
        elif type(o) is dict:
            for k, x in o.items():
                stack.append(k)
                stack.append(x)
        elif type(o) in (list, tuple, set):
            stack.extend(o)
    extra = sum(n - 1 for n in texts.values())
    extra_bytes = sum((n - 1) * sys.getsizeof(s) for s, n in texts.items())
    print(f"str objects {sum(texts.values())}, distinct texts {len(texts)}: {extra} objects "
          f"({extra_bytes / mb:.1f} MB) repeat a text another object holds")


if __name__ == "__main__":
    main()
