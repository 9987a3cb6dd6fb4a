"""A large checkpoint read back, and the records of a large cold reindex,
leave their values in the collector's oldest generation (no young
collection walks them first), unless the host keeps frozen objects of its
own, which stay frozen."""
import json
import os
import subprocess
import sys
import textwrap

CHILD = textwrap.dedent(
    r"""
    import gc, json, sys, types
    import colloquy

    root, freeze = sys.argv[1], sys.argv[2] == "freeze"
    s = types.SimpleNamespace(edit_config={"root": root}, index=types.SimpleNamespace(source_root=root))
    colloquy._incremental_analyze(s, root)
    # Many more records than a young collection should walk.
    for i in range(60_000):
        s._parse_cache["results"][f"fake/{i}.py"] = {"defs": [{"name": f"f{i}", "line": i}]}
    colloquy.save_incremental_cache(s)
    want = json.dumps(colloquy._pack_incremental_cache(s._parse_cache), sort_keys=True)
    del s
    gc.collect()
    if freeze:
        held = [[i] for i in range(1000)]
        gc.freeze()
    frozen = gc.get_freeze_count()
    cache = colloquy.load_incremental_cache(root)
    results = cache["results"]
    old = {id(o) for o in gc.get_objects(generation=2)}
    print(json.dumps({
        "equal": json.dumps(colloquy._pack_incremental_cache(cache), sort_keys=True) == want,
        "frozen_before": frozen,
        "frozen_after": gc.get_freeze_count(),
        "aged": id(results) in old and id(results["fake/7.py"]) in old,
        "enabled": gc.isenabled(),
    }))
    """
)


COLD = textwrap.dedent(
    r"""
    import gc, json, os, sys, types
    import colloquy

    root = sys.argv[1]
    for f in range(300):
        body = "".join(f"def f{i}(a):\n    return g{i}(a) + [a, {i}]\n\n" for i in range(40))
        with open(os.path.join(root, f"m{f}.py"), "w") as out:
            out.write(body)
    s = types.SimpleNamespace(edit_config={"root": root}, index=types.SimpleNamespace(source_root=root))
    gc.collect()
    colloquy._incremental_analyze(s, root)
    old = {id(o) for o in gc.get_objects(generation=2)}
    record = s._parse_cache["results"][os.path.join(root, "m7.py")]
    print(json.dumps({"aged": id(s._parse_cache["results"]) in old and id(record) in old,
                      "enabled": gc.isenabled()}))
    """
)


def run_child(tmp_path, project, mode, child=CHILD):
    script = tmp_path / "child.py"
    script.write_text(child)
    out = subprocess.run([sys.executable, str(script), project, mode], capture_output=True, text=True,
                         env=dict(os.environ), check=True)
    return json.loads(out.stdout)


def test_loaded_checkpoint_goes_to_the_oldest_generation(tmp_path, project, state_home):
    got = run_child(tmp_path, project, "plain")
    assert got == {"equal": True, "frozen_before": 0, "frozen_after": 0, "aged": True, "enabled": True}


def test_host_frozen_objects_stay_frozen(tmp_path, project, state_home):
    got = run_child(tmp_path, project, "freeze")
    assert got["equal"] and got["enabled"]
    assert got["frozen_before"] > 1000
    assert got["frozen_after"] == got["frozen_before"]
    assert not got["aged"]


def test_cold_reindex_records_go_to_the_oldest_generation(tmp_path, project, state_home):
    got = run_child(tmp_path, project, "cold", COLD)
    assert got == {"aged": True, "enabled": True}


SAVE = textwrap.dedent(
    r"""
    import gc, json, sys, types
    import colloquy

    root = sys.argv[1]
    s = types.SimpleNamespace(edit_config={"root": root}, index=types.SimpleNamespace(source_root=root))
    colloquy._incremental_analyze(s, root)
    # Each stat pair is packed as a list of its own: a great many containers.
    for i in range(60_000):
        s._parse_cache["sig"][f"fake/{i}.py"] = (i, i + 1)
    gc.collect()
    started = []
    gc.callbacks.append(lambda phase, info: phase == "start" and started.append(info["generation"]))
    colloquy.save_incremental_cache(s)
    gc.callbacks.clear()
    saved = colloquy.cipher.decrypt(open(colloquy._incremental_cache_path(root), "rb").read())
    bad = types.SimpleNamespace(_parse_cache=dict(s._parse_cache, v2state=dict(s._parse_cache["v2state"], meta=5)),
                                index=s.index)
    try:
        colloquy.save_incremental_cache(bad)
        failed = False
    except (AttributeError, TypeError):  # the pack meets no map where it walks one
        failed = True
    print(json.dumps({"collections": started, "equal": saved == colloquy._pack_incremental_cache(s._parse_cache),
                      "failed": failed, "enabled": gc.isenabled()}))
    """
)


def test_checkpoint_save_runs_no_collection(tmp_path, project, state_home):
    # The packed value lives only while its text is written: no collection
    # walks it, and the collector is on again after a save, and after one
    # that fails.
    got = run_child(tmp_path, project, "save", SAVE)
    assert got == {"collections": [], "equal": True, "failed": True, "enabled": True}
