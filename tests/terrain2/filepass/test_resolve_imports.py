import os

import pytest

import terrain2

BY_SUFFIX = object()


def record(path, *sources, language=BY_SUFFIX):
    if language is BY_SUFFIX:
        language = terrain2.EXTENSION_TO_LANGUAGE[os.path.splitext(path)[1].lower()]
    return {"path": path, "language": language, "line_count": 1,
            "imports": [{"source": s, "is_wildcard": False} for s in sources], "structure": []}


def resolve(path, source, others, language=BY_SUFFIX):
    """Resolves one statement of `path` among the analyzed files `others`."""
    me = record(path, source, language=language)
    records = [me] + [record(p) for p in others if p != path]
    terrain2.resolve_imports(records)
    imp = me["imports"][0]
    return imp["resolved"], imp["local_intent"]


CASES = [
    # python relative
    ("pkg/mod.py", "from .mod import x", [], (["pkg/mod.py"], True)),
    ("pkg/b.py", "from . import a", ["pkg/a.py", "pkg/a/__init__.py"], (["pkg/a.py", "pkg/a/__init__.py"], True)),
    ("pkg/b.py", "from . import a, a as c", ["pkg/a.py"], (["pkg/a.py"], True)),
    ("a/b.py", "from ...x import y", ["x/__init__.py", "x.py", "a/x.py"], (["x.py", "x/__init__.py"], True)),
    ("a/b.py", "from ...x import y", ["x.js"], (["x.js"], True)),
    ("a/b/c.py", "from ..sib.mod import y", ["a/sib/mod.py", "a/b/sib/mod.py"], (["a/sib/mod.py"], True)),
    ("a/b.py", "from .missing import y", ["a/other.py"], ([], True)),
    # python dot-free names: N.py or N/__init__.py in a folder that is no
    # package; the importer's own folder, then the root or src/, then one folder
    ("app.py", "import util", ["lib/util.py", "other.py"], (["lib/util.py"], False)),
    ("app.py", "import util", ["lib/util.py", "web/util.py"], ([], False)),
    ("app.py", "from util import x", ["deep/er/util.py"], (["deep/er/util.py"], False)),
    ("app.py", "import util", ["web/util.js"], ([], False)),
    ("app.py", "import util", ["lib/util.py", "web/util.js"], (["lib/util.py"], False)),
    ("src/flask/app.py", "import typing", ["src/flask/__init__.py", "src/flask/typing.py"], ([], False)),
    ("examples/tutorial/flaskr/auth.py", "from flask import url_for",
     ["examples/tutorial/flaskr/__init__.py", "src/flask/__init__.py",
      "tests/test_apps/cliapp/inner1/inner2/__init__.py", "tests/test_apps/cliapp/inner1/inner2/flask.py"],
     (["src/flask/__init__.py"], False)),
    ("tests/test_blueprints.py", "from blueprintapp import app", ["tests/test_apps/blueprintapp/__init__.py"],
     (["tests/test_apps/blueprintapp/__init__.py"], False)),
    ("scripts/run.py", "import helpers", ["scripts/helpers.py", "helpers.py"], (["scripts/helpers.py"], False)),
    ("pkg/mod.py", "import helpers", ["pkg/__init__.py", "pkg/helpers.py", "helpers.py"], (["helpers.py"], False)),
    ("pkg/mod.py", "import helpers", ["pkg/__init__.py", "pkg/helpers.py", "tools/helpers.py"],
     (["tools/helpers.py"], False)),
    ("pkg/mod.py", "import helpers", ["pkg/__init__.py", "pkg/helpers.py"], ([], False)),
    ("tests/t.py", "import app", ["app.py", "src/app/__init__.py"], ([], False)),
    ("tests/t.py", "import app", ["src/app/__init__.py", "lib/app.py"], (["src/app/__init__.py"], False)),
    ("main.py", "import util", ["util.py", "util/__init__.py"], (["util/__init__.py"], False)),
    ("bin/x.py", "import util", ["lib/util.py", "lib/util/__init__.py"], (["lib/util/__init__.py"], False)),
    ("a/b.py", "import c", ["__init__.py", "c.py"], ([], False)),
    # python dotted names: the one module a/b.py or package a/b/__init__.py,
    # from the root or below a source folder, without local intent
    ("app.py", "import pkg.metrics", ["pkg/metrics.py", "pkg/__init__.py"], (["pkg/metrics.py"], False)),
    ("tests/t.py", "from app.models import User", ["src/app/models.py", "src/app/__init__.py"],
     (["src/app/models.py"], False)),
    ("x.py", "import a.b.c as d", ["a/b/c/__init__.py", "a/b/__init__.py"], (["a/b/c/__init__.py"], False)),
    ("x.py", "from a.b import *", ["lib/a/b/__init__.py"], (["lib/a/b/__init__.py"], False)),
    ("x.py", "import os.path, app.models", ["app/models.py"], (["app/models.py"], False)),
    # several matches, or none, stay unresolved
    ("x.py", "from app.models import User", ["app/models.py", "src/app/models.py"], ([], False)),
    ("x.py", "from app.models import User", ["app/models.py", "app/models/__init__.py"], ([], False)),
    ("x.py", "from app.models import User", ["app/models.js", "app/models.rb", "app/models/index.ts"], ([], False)),
    ("x.py", "from app.models import User", ["myapp/models.py", "app/models/user.py"], ([], False)),
    ("x.py", "from app.models import User", ["models.py"], ([], False)),
    ("x.py", "import app..models", ["app/models.py"], ([], False)),
    ("x.py", "import app.models.", ["app/models.py"], ([], False)),
    # a dot-free name that no Python file has as its stem is a package
    ("app.py", "from flask import cli", ["src/flask/__init__.py", "src/flask/cli.py"],
     (["src/flask/__init__.py"], False)),
    ("app.py", "import flask", ["flask/__init__.py", "flask.js"], (["flask/__init__.py"], False)),
    ("app.py", "import flask", ["flask/__init__.py", "vendor/flask/__init__.py"], (["flask/__init__.py"], False)),
    ("app.py", "import flask", ["flask/__init__.py", "lib/flask.py"], (["flask/__init__.py"], False)),
    ("app.py", "import flask", ["flask/__init__.py", "lib/flask.py", "web/flask.py"], (["flask/__init__.py"], False)),
    ("x/app.py", "import flask", ["vendor/flask/__init__.py", "lib/flask.py"], ([], False)),
    # scripts
    ("src/app.js", "import u from './util'", ["src/util.py", "src/util.js"], (["src/util.py"], True)),
    ("src/app.js", "import u from './util'", ["src/util/index.ts"], (["src/util/index.ts"], True)),
    ("src/app.js", "import a from './a.js'", ["src/a.ts"], (["src/a.ts"], True)),
    ("src/app.ts", "import a from './a.js'", ["src/a.tsx"], (["src/a.tsx"], True)),
    ("src/app.js", "import a from './a.js'", ["src/a.js", "src/a.ts"], (["src/a.js"], True)),
    ("src/app.js", "import s from '../lib/x.mjs'", ["lib/x.mjs"], (["lib/x.mjs"], True)),
    ("src/app.js", "import w from 'widgets'", ["widgets.js", "src/widgets.js"], ([], False)),
    ("app.js", "import x from '../../x'", ["x.js"], ([], True)),
    ("src/app.js", "const u = require('./util')", ["src/util/index.js"], (["src/util/index.js"], True)),
    # a folder target reaches the folder's index file, the root's included
    ("test/app.js", "express = require('..')", ["index.js", "lib/express.js"], (["index.js"], True)),
    ("test/app.js", "express = require('../')", ["index.js"], (["index.js"], True)),
    ("test/unit/a.js", "x = require('../..')", ["index.ts", "index.js"], (["index.js"], True)),
    ("test/a.ts", "import x from '..'", ["index.tsx"], (["index.tsx"], True)),
    ("a.js", "x = require('.')", ["index.js"], (["index.js"], True)),
    ("lib/a.js", "x = require('.')", ["lib/index.js", "index.js"], (["lib/index.js"], True)),
    ("lib/a.js", "x = require('.')", ["lib.js", "lib/index.js"], (["lib/index.js"], True)),
    ("src/a/b.js", "x = require('../')", ["src/a.js", "src/index.ts"], (["src/index.ts"], True)),
    ("src/a/b.js", "x = require('../')", ["src/a.js"], ([], True)),
    ("src/a/b.js", "x = require('./sub/')", ["src/a/sub.js", "src/a/sub/index.js"], (["src/a/sub/index.js"], True)),
    ("test/a.js", "x = require('..')", ["lib/index.js"], ([], True)),
    ("test/a.py", "from .. import x", ["x.py"], (["x.py"], True)),
    # go
    ("cmd/main.go", 'import "example.com/m/internal/util"',
     ["internal/util/b.go", "internal/util/a.go", "internal/util/sub/c.go", "util/z.go"],
     (["internal/util/a.go", "internal/util/b.go"], False)),
    ("cmd/main.go", 'import "util"', ["util/a.go", "util/helper.c"], (["util/a.go", "util/helper.c"], False)),
    ("cmd/main.go", 'import "fmt"', ["main.go", "x.go"], ([], False)),
    ("cmd/main.go", 'import (\n"a/lib"\n"b/lib"\n)', ["lib/x.go"], (["lib/x.go"], False)),
    # A directory without a Go file is no Go package: the next tail is tried.
    ("cmd/main.go", 'import "example.com/web/util"', ["web/util/a.py", "util/u.go"], (["util/u.go"], False)),
    ("cmd/main.go", 'import "example.com/web/util"', ["web/util/a.py"], ([], False)),
    # rust
    ("src/lib.rs", "mod net;", ["src/net.rs", "src/net/mod.rs"], (["src/net.rs"], True)),
    ("src/lib.rs", "mod net;", ["src/net/mod.rs", "src/lib/net.rs"], (["src/net/mod.rs"], True)),
    ("src/main.rs", "pub(crate) mod net;", ["src/net.rs"], (["src/net.rs"], True)),
    ("src/net/mod.rs", "mod tcp;", ["src/net/tcp.rs", "src/net/mod/tcp.rs"], (["src/net/tcp.rs"], True)),
    ("src/cli.rs", "mod args;", ["src/cli/args.rs", "src/cli/args/mod.rs", "src/args.rs", "src/args/mod.rs"],
     (["src/cli/args.rs"], True)),
    ("src/cli.rs", "mod args;", ["src/cli/args/mod.rs", "src/args.rs", "src/args/mod.rs"],
     (["src/cli/args/mod.rs"], True)),
    ("src/cli.rs", "mod args;", ["src/args.rs", "src/args/mod.rs"], (["src/args.rs"], True)),
    ("src/cli.rs", "mod args;", ["src/args/mod.rs"], (["src/args/mod.rs"], True)),
    ("src/cli.rs", "mod args;", [], ([], True)),
    ("src/lib.rs", "use crate::net::Client;", ["src/net.rs"], ([], True)),
    ("src/lib.rs", "pub(crate) use super::x;", ["src/x.rs"], ([], True)),
    ("src/lib.rs", "use std::io;", ["src/io.rs", "std.rs"], ([], False)),
    # ruby
    ("lib/app.rb", "require_relative 'support'", ["lib/support.rb", "lib/support.js"], (["lib/support.js"], True)),
    ("lib/app.rb", "require_relative 'support'", ["lib/support.rb"], (["lib/support.rb"], True)),
    ("lib/app.rb", "  require_relative '../x/y'", ["x/y.rb"], (["x/y.rb"], True)),
    ("lib/app.rb", "require_relative path", ["lib/path.rb"], ([], False)),
    ("lib/app.rb", "require 'json'", ["json.rb", "lib/json.rb"], ([], False)),
    # c family
    ("src/main.c", '#include "util.h"', ["src/util.h", "inc/util.h"], (["src/util.h"], True)),
    ("src/main.c", '#include "util.h"', ["inc/util.h"], (["inc/util.h"], True)),
    ("src/main.c", '#include "util.h"', ["a/util.h", "b/util.h"], ([], True)),
    ("src/main.c", '#include "util.h"', [], ([], True)),
    ("src/main.c", "#include <util.h>", ["src/util.h"], (["src/util.h"], False)),
    ("src/main.c", "#include <util.h>", ["inc/util.h"], (["inc/util.h"], False)),
    ("src/main.cpp", '#include "../inc/x.h"', ["inc/x.h", "other/x.h"], (["inc/x.h"], True)),
    ("src/main.cpp", "#include <sys/util.hpp>", ["lib/util.hpp"], (["lib/util.hpp"], False)),
    ("src/main.c", "#include </abs/util.h>", ["abs/util.h", "x/util.h"], ([], False)),
    # java, csharp
    ("src/App.java", "import com.acme.Config;", ["com/acme/Config.java", "Main.java"],
     (["com/acme/Config.java"], False)),
    ("src/App.java", "import com.acme.*;", ["com/acme/Config.java"], ([], False)),
    ("src/App.java", "import com.acme.Config;", ["config/Config.py"], ([], False)),
    ("src/App.cs", "using Acme.Text;", ["lib/Text.cs"], (["lib/Text.cs"], False)),
    ("src/App.cs", "using static Acme.Text;", ["lib/Text.cs", "web/Text.cs"], ([], False)),
    # no targets
    ("x.py", "import", ["import.py"], ([], False)),
]


@pytest.mark.parametrize("path,source,others,expected", CASES)
def test_rules(path, source, others, expected):
    assert resolve(path, source, others) == expected


def test_language_is_the_records():
    # A header re-classified as C++ keeps the C family rule.
    assert resolve("inc/a.h", '#include "b.h"', ["inc/b.h"], language="cpp") == (["inc/b.h"], True)
    assert resolve("a.py", "import b", ["b.py"], language="css") == ([], False)
    assert resolve("a.py", "import b", ["b.py"], language=None) == ([], False)


def test_resolved_is_sorted_by_code_point():
    got, _ = resolve("main.go", 'import "m/pkg"',
                     ["pkg/z.go", "pkg/é.go", "pkg/B.go", "pkg/a.go", "pkg/a.go"])
    assert got == ["pkg/B.go", "pkg/a.go", "pkg/z.go", "pkg/é.go"]


def test_records_are_updated_in_place():
    a = record("pkg/a.py", "from . import b", "import os")
    a["imports"][1]["extra"] = 1
    b = record("pkg/b.py")
    records = [a, b]
    imports, first, second = a["imports"], a["imports"][0], a["imports"][1]
    assert terrain2.resolve_imports(records) is None
    assert records == [a, b] and records[0] is a and a["imports"] is imports
    assert a["imports"][0] is first and a["imports"][1] is second
    assert first == {"source": "from . import b", "is_wildcard": False, "resolved": ["pkg/b.py"],
                     "local_intent": True}
    assert list(second) == ["source", "is_wildcard", "extra", "resolved", "local_intent"]
    assert second["resolved"] == [] and second["local_intent"] is False
    assert list(a) == ["path", "language", "line_count", "imports", "structure"]
    assert b["imports"] == []
    # Again: the same values in the same places, the same list objects.
    resolved = first["resolved"]
    terrain2.resolve_imports(records)
    assert list(first) == ["source", "is_wildcard", "resolved", "local_intent"]
    assert first["resolved"] is resolved and resolved == ["pkg/b.py"]
    # Keys already present keep their place, whatever it is.
    moved = {"local_intent": None, "source": "from . import b", "resolved": "stale"}
    a["imports"].append(moved)
    terrain2.resolve_imports(records)
    assert list(moved.items()) == [("local_intent", True), ("source", "from . import b"),
                                   ("resolved", ["pkg/b.py"])]


def test_resolve_one_against_given_maps():
    r = record("src/a.py", "from . import b", "import util", "from . import gone")
    by_path = {"src/b.py", "lib/util.py", "src/gone.py"}
    by_stem = {"b": ["src/b.py"], "util": ["lib/util.py"], "gone": ["src/gone.py"]}
    by_dir = {"src": ["src/b.py", "src/gone.py"], "lib": ["lib/util.py"]}
    snapshot = (set(by_path), {k: list(v) for k, v in by_stem.items()}, {k: list(v) for k, v in by_dir.items()})
    assert terrain2._resolve_imports_one(r, by_path, by_stem, by_dir) is None
    assert [(i["resolved"], i["local_intent"]) for i in r["imports"]] == [
        (["src/b.py"], True), (["lib/util.py"], False), (["src/gone.py"], True)]
    assert (by_path, by_stem, by_dir) == snapshot
    # Only the maps count: the record's own path need not be in them, and a
    # file the maps no longer hold resolves to nothing.
    by_path.discard("src/gone.py")
    terrain2._resolve_imports_one(r, by_path, by_stem, by_dir)
    assert r["imports"][2]["resolved"] == [] and r["imports"][2]["local_intent"] is True
    # A stem listed twice is ambiguous.
    by_stem["util"].append("tools/util.py")
    by_path.add("tools/util.py")
    terrain2._resolve_imports_one(r, by_path, by_stem, by_dir)
    assert r["imports"][1]["resolved"] == []


def test_dotted_python_names_use_by_path():
    r = record("x.py", "from app.models import User", "import flask", "import app.views")
    terrain2._resolve_imports_one(r, {"src/app/models.py", "flask/__init__.py", "app/views.py", "web/app/views.py"},
                                  {}, {})
    assert [(i["resolved"], i["local_intent"]) for i in r["imports"]] == [
        (["src/app/models.py"], False), (["flask/__init__.py"], False), ([], False)]


def test_go_uses_by_dir_and_c_uses_by_path():
    r = record("main.go", 'import "x/pkg"')
    terrain2._resolve_imports_one(r, set(), {}, {"pkg": ["pkg/a.go"]})
    assert r["imports"][0]["resolved"] == ["pkg/a.go"]
    c = record("src/m.c", '#include "u.h"')
    terrain2._resolve_imports_one(c, ["x/u.h", "y/v.h"], {}, {})
    assert c["imports"][0]["resolved"] == ["x/u.h"]
    with pytest.raises((TypeError, AttributeError)):
        terrain2._resolve_imports_one(c, set(), [], {})


def test_missing_keys_raise():
    with pytest.raises(KeyError):
        terrain2.resolve_imports([{"path": "a.py", "language": "python"}])
    with pytest.raises(KeyError):
        terrain2.resolve_imports([{"language": "python", "imports": []}])
    with pytest.raises(KeyError):
        terrain2.resolve_imports([record("a.py"), {"path": "b.py", "language": "python", "imports": [{}]}])
    good = record("a.py", "import b")
    with pytest.raises(KeyError):
        terrain2.resolve_imports([good, {"path": "b.py", "imports": []}])
    assert "resolved" not in good["imports"][0]
    with pytest.raises(TypeError):
        terrain2.resolve_imports([{"path": 3, "language": "python", "imports": []}])


def test_many_records_scale():
    # The C family fallback uses an index, not a scan per include.
    n = 20000
    records = [record(f"d{i}/f{i}.c", "#include <stdio.h>", f'#include "h{i}.h"') for i in range(n)]
    records += [record(f"inc/h{i}.h") for i in range(n)]
    terrain2.resolve_imports(records)
    assert records[7]["imports"][0] == {"source": "#include <stdio.h>", "is_wildcard": False, "resolved": [],
                                        "local_intent": False}
    assert records[7]["imports"][1]["resolved"] == ["inc/h7.h"]
