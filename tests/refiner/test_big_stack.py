import threading

import refiner


def _deep_map(depth):
    item = {"type": "Class", "name": "C0", "qualified_name": "C0#Class", "start_line": 1, "end_line": 2,
            "children": []}
    top = item
    for i in range(1, depth):
        child = {"type": "Class", "name": f"C{i}", "qualified_name": f"C{i}#Class", "start_line": 1,
                 "end_line": 2, "children": []}
        item["children"].append(child)
        item = child
    return {"root": "/p", "files": [{"path": "a.py", "language": "python", "line_count": 2, "imports": [],
                                     "structure": [top]}]}


def test_build_nodes_is_wrapped_and_survives_a_small_caller_stack():
    assert refiner.build_nodes.__name__ == "build_nodes" and hasattr(refiner.build_nodes, "__wrapped__")
    data = _deep_map(5000)
    out = {}

    def run():
        try:
            out["nodes"] = refiner.build_nodes(data)
        except BaseException as e:  # noqa: BLE001 - reported below
            out["error"] = e

    old = threading.stack_size(512 * 1024)
    try:
        t = threading.Thread(target=run)
        t.start()
        t.join()
    finally:
        threading.stack_size(old)
    assert "error" not in out, out.get("error")
    assert len(out["nodes"]) == 5001
