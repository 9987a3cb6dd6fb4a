"""Where name evidence stops, through the whole analyzer: a dot-free Python
import never names a module inside a package, a folder path reaches its
index file, an import binding shadows same-named definitions, and no
name-matched target lies in another language family. The incremental apply
gives the batch map on the same trees."""
import os
import sys

import pytest

import terrain2

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "assemble"))
from test_incremental import CORE, Session, dumps, write  # noqa: E402


def build(tmp_path, files):
    for rel, text in files.items():
        write(tmp_path, rel, text)
    return terrain2.analyze_directory(str(tmp_path))


def imports_of(m, path):
    f = next(f for f in m["files"] if f["path"] == path)
    return [(i["source"], i["resolved"], i["local_intent"]) for i in f["imports"]]


def targets(m, caller):
    return sorted(e["callee"] for e in m["edges"] if e["caller"] == caller)


def external(m, scope, name):
    return [e for e in m["external_calls"].get(scope, []) if e["name"] == name]


FLASK_LIKE = {
    "src/flask/__init__.py": "def url_for(name):\n    return name\n",
    "src/flask/typing.py": "def cast(t, v):\n    return v\n",
    "src/flask/app.py": "import typing\n\ndef view(v):\n    return typing.cast(int, v)\n",
    "examples/flaskr/__init__.py": "",
    "examples/flaskr/auth.py": "from flask import url_for\n\ndef login():\n    return url_for('x')\n",
    "tests/apps/inner/__init__.py": "",
    "tests/apps/inner/flask.py": "def url_for(name):\n    return None\n",
}


def test_a_dot_free_python_import_never_names_a_module_inside_a_package(tmp_path):
    m = build(tmp_path, FLASK_LIKE)
    assert imports_of(m, "src/flask/app.py") == [("import typing", [], False)]
    assert imports_of(m, "examples/flaskr/auth.py") == [("from flask import url_for", ["src/flask/__init__.py"], False)]
    assert targets(m, "examples/flaskr/auth.py::login#Function") == ["src/flask/__init__.py::url_for#Function"]
    assert targets(m, "src/flask/app.py::view#Function") == []


def test_a_folder_path_reaches_its_index_file(tmp_path):
    m = build(tmp_path, {
        "index.js": "module.exports = require('./lib/express');\n",
        "lib/express.js": "function createApplication() { return 1; }\nmodule.exports = createApplication;\n",
        "test/app.js": "var express = require('..');\nvar again = require('../');\n",
        "test/unit/deep.js": "const root = require('../..');\n",
    })
    assert imports_of(m, "test/app.js") == [("express = require('..')", ["index.js"], True),
                                            ("again = require('../')", ["index.js"], True)]
    assert imports_of(m, "test/unit/deep.js") == [("root = require('../..')", ["index.js"], True)]
    assert not m["third_party"].get("unresolved_imports")


# (files, caller scope, the edge targets it must have, the external call it must have instead)
SHADOWS = [
    # a require of an npm package shadows the file's own function of that name
    ({"lib/response.js": "var send = require('send');\n"
                         "res.send = function send(body) { return body; };\n"
                         "res.sendFile = function sendFile(p) { return send(p, {}); };\n"},
     "lib/response.js::sendFile#Function", [], "send"),
    # ... and every same-named definition of the project
    ({"a.js": "const parse = require('parseurl');\nfunction path(req) { return parse(req); }\n",
      "b.js": "function parse(s) { return s; }\nmodule.exports = parse;\n"},
     "a.js::path#Function", [], "parse"),
    # the same for Python imports of outside modules
    ({"app.py": "from werkzeug.exceptions import abort\n\ndef get_post():\n    abort(404)\n",
      "helpers.py": "def abort(code):\n    raise ValueError(code)\n"},
     "app.py::get_post#Function", [], "abort"),
    ({"app.py": "from requests import get\n\ndef get(u):\n    return u\n\ndef run():\n    return get(1)\n"},
     "app.py::run#Function", [], "get"),
    # an in-repo import still reaches its file
    ({"app.py": "from helpers import abort\n\ndef abort(c):\n    return c\n\ndef run():\n    abort(1)\n",
      "helpers.py": "def abort(code):\n    raise ValueError(code)\n"},
     "app.py::run#Function", ["helpers.py::abort#Function"], None),
    # a local import whose target was not found (a name a package re-exports)
    # is no outside module: the unique definition of the project stands
    ({"pkg/__init__.py": "from .core import App\n", "pkg/core.py": "class App:\n    pass\n",
      "pkg/cli.py": "def load():\n    from . import App\n    return App()\n"},
     "pkg/cli.py::load#Function", ["pkg/core.py::App#Class"], None),
    # a name bound by an in-repo module alias is not the file's own function
    ({"web/a.js": "const helper = require('./helper');\nfunction helper() { return 0; }\n"
                  "function run() { return helper(); }\n",
      "web/helper.js": "module.exports = function other() { return 1; };\n"},
     "web/a.js::run#Function", [], None),
    # a nested definition still shadows the module-level import
    ({"a.js": "const send = require('send');\n"
              "function outer() {\n  function send(x) { return x; }\n  return send(1);\n}\n"},
     "a.js::outer#Function", ["a.js::outer#Function.send#Function"], None),
]


@pytest.mark.parametrize("files,caller,edges,ext", SHADOWS)
def test_an_import_binding_shadows_same_named_definitions(tmp_path, files, caller, edges, ext):
    m = build(tmp_path, files)
    assert targets(m, caller) == edges
    if ext:
        (entry,) = external(m, caller, ext)
        assert "kind" not in entry  # an external call, not an unresolved one


def test_a_shadowed_name_is_no_reference_to_the_shadowed_definition(tmp_path):
    m = build(tmp_path, {
        "a.js": "const send = require('send');\nconst View = require('./view');\n"
                "function send() { return 0; }\n"
                "function use() { const s = send; const v = View; return [s, v]; }\n",
        "view.js": "function View() {}\nmodule.exports = View;\n",
    })
    refs = {(r["scope"], r["symbol"]) for r in m["references"]}
    assert ("a.js::use#Function", "a.js::send#Function") not in refs
    # the file's own binding of the name is the import itself
    assert ("a.js::use#Function", "a.js::send") in refs
    assert ("a.js::use#Function", "a.js::View") in refs


# (files, caller scope, the edge targets it must have)
FAMILIES = [
    ({"tool/main.py": "def main():\n    run()\n", "crate/src/lib.rs": "pub fn run() {}\n"},
     "tool/main.py::main#Function", []),
    ({"app.js": "function start() { return helper(); }\n", "lib/helper.rb": "def helper\n  1\nend\n"},
     "app.js::start#Function", []),
    ({"Main.java": "class Main { void go() { Config.load(); } }\n",
      "Config.cs": "class Config { public static void load() {} }\n"},
     "Main.java::Main#Class.go#Method0", []),
    # C with C++, and JavaScript with TypeScript, are one family each
    ({"src/main.c": "int main(void) { return api(1); }\n", "lib/api.cpp": "int api(int x) { return x; }\n"},
     "src/main.c::main#Function", ["lib/api.cpp::api#Function$0a5571"]),
    ({"app.js": "function start() { return helper(); }\n", "lib/helper.ts": "export function helper() { return 1; }\n"},
     "app.js::start#Function", ["lib/helper.ts::helper#Function"]),
    # a same-named definition of another language no longer contests a call
    ({"app.py": "def main():\n    helper()\n", "util.py": "def helper():\n    pass\n",
      "web/helper.js": "function helper() {}\n"},
     "app.py::main#Function", ["util.py::helper#Function"]),
]


@pytest.mark.parametrize("files,caller,edges", FAMILIES)
def test_no_name_matched_call_crosses_a_language_family(tmp_path, files, caller, edges):
    m = build(tmp_path, files)
    assert caller in m["defs"] or caller in m["external_calls"] or edges
    assert targets(m, caller) == edges


def test_references_bases_and_constructed_types_stay_in_the_family(tmp_path):
    m = build(tmp_path, {
        "app.py": "class Admin(Base):\n    pass\n\ndef use():\n    w = Widget()\n    w.draw()\n    return LIMIT\n",
        "Base.java": "public class Base { }\n",
        "widget.go": "package w\n\ntype Widget struct{}\n\nfunc (w Widget) draw() {}\n\nvar LIMIT = 3\n",
        "Admin.java": "public class Admin extends Base { }\n",
    })
    assert m["inheritance"] == [{"subclass": "Admin.java::Admin#Class", "base": "Base.java::Base#Class"}]
    assert targets(m, "app.py::use#Function") == []
    assert [r for r in m["references"] if r["scope"].startswith("app.py")] == []


@pytest.mark.parametrize("files", [FLASK_LIKE, SHADOWS[0][0], SHADOWS[5][0], FAMILIES[0][0], FAMILIES[5][0]],
                         ids=["packages", "require", "reexport", "languages", "contest"])
def test_the_incremental_apply_gives_the_batch_map(tmp_path, files):
    for rel, text in files.items():
        write(tmp_path, rel, text)
    s = Session(tmp_path)

    def same():
        doc, _ = s.step()
        want = terrain2.analyze_directory(str(tmp_path))
        for k in CORE:
            assert dumps(doc[k]) == dumps(want[k]), k

    same()
    # Steps that move the evidence: a folder becomes a package, an import
    # turns local, a same-named definition appears in another language.
    first = sorted(files)[0]
    folder = os.path.dirname(first)
    write(tmp_path, os.path.join(folder, "__init__.py") if folder else "__init__.py", "")
    same()
    write(tmp_path, "zz/other.rs", "pub fn url_for() {}\npub fn send() {}\npub fn run() {}\npub fn helper() {}\n")
    same()
    os.remove(tmp_path / "zz" / "other.rs")
    write(tmp_path, "send.js", "module.exports = function send() {};\n")
    same()


def test_the_host_entry_points_read_the_records_imports():
    def record():
        return {"path": "a.js", "language": "javascript",
                "structure": [{"name": n, "qualified_name": n + "#Function", "type": "Function", "children": []}
                              for n in ("send", "run")],
                "imports": [{"source": "send = require('send')", "is_wildcard": False, "resolved": [],
                             "local_intent": False}],
                "calls": [{"caller": "run#Function", "callee": "send", "line": 3}],
                "mentions": [{"scope": "run#Function", "name": "send", "kind": "name", "line": 3}]}

    r = record()
    T = terrain2._call_tables([r])
    assert terrain2._resolve_calls_for_file(r, T) == {}
    assert terrain2._resolve_references_for_file(r, T, {}) == {}
    assert terrain2.resolve_call_edges([record()]) == []
    assert terrain2.resolve_references([record()]) == []
    # Without the import, the file's own function is the target.
    r = record()
    r["imports"] = []
    assert list(terrain2._resolve_calls_for_file(r, T)) == [("a.js::run#Function", "a.js::send#Function")]
