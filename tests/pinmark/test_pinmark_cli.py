import json
import os
import subprocess
import sys

import pytest

import pinmark

CHECKOUT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LAUNCHER = os.path.join(CHECKOUT, "bin", "pinmark")
ENV = dict(os.environ, ORVANE_PYTHON_DIR=os.path.dirname(os.path.abspath(pinmark.__file__)),
           PYTHONDONTWRITEBYTECODE="1")

HTML = '<div id="cart" class="panel" title=\'say "hi" \\\'>x</div>\n<p id="größe">y</p>\n'
CSS = "#cart { color: red }\n.panel { padding: 4px }\n@media print { .panel { color: blue } }\n"
JS = "document.getElementById('cart');\n"


def run(cwd, *args):
    return subprocess.run([sys.executable, LAUNCHER, *args], cwd=cwd, env=ENV, capture_output=True, text=True)


@pytest.fixture
def site(tmp_path):
    root = tmp_path / "site"
    (root / "css").mkdir(parents=True)
    (root / "index.html").write_text(HTML, encoding="utf-8")
    (root / "css" / "style.css").write_text(CSS, encoding="utf-8")
    (root / "app.js").write_text(JS, encoding="utf-8")
    (root / "ui.py").write_text('P = """\n<section class="panel">a panel of text</section>\n"""\n', encoding="utf-8")
    return root


def expected(doc, pretty=False):
    return json.dumps(doc, ensure_ascii=False, indent=2 if pretty else None).encode("utf-8")


def test_directory_output_is_the_in_process_document_byte_for_byte(tmp_path, site):
    r = run(tmp_path, "site")
    assert r.returncode == 0, r.stderr
    assert r.stdout == "pinmark: 4 file(s) with frontend content, 6 anchors -> pinmark_fileIR.json\n"
    data = (tmp_path / "pinmark_fileIR.json").read_bytes()
    old = os.getcwd()
    os.chdir(tmp_path)
    try:
        want = pinmark.analyze_directory("site")
    finally:
        os.chdir(old)
    assert data == expected(want)
    text = data.decode("utf-8")
    assert '"größe"' in text and "\\u" not in text and not text.endswith("\n")
    assert '"title": "say \\"hi\\" \\\\"' in text
    assert json.loads(text)["root"] == "site"


def test_pretty_output_and_a_rerun_are_byte_identical(tmp_path, site):
    assert run(tmp_path, str(site), "--pretty", "--out", "a.json").returncode == 0
    assert run(tmp_path, str(site), "--out", "b.json", "--pretty").returncode == 0
    a = (tmp_path / "a.json").read_bytes()
    assert a == (tmp_path / "b.json").read_bytes()
    assert a == expected(pinmark.analyze_directory(str(site)), pretty=True)
    assert a.startswith(b'{\n  "schema": "pinmark/1",\n  "root": ') and not a.endswith(b"\n")
    assert b'"elements": [],' in a or b'"elements": []\n' in a


def test_a_markup_file_by_its_bare_name(tmp_path, site):
    r = run(site, "index.html", "--out", "../out.json")
    assert r.returncode == 0, r.stderr
    assert r.stdout == "pinmark: 1 file(s) with frontend content, 5 anchors -> ../out.json\n"
    doc = json.loads((tmp_path / "out.json").read_text(encoding="utf-8"))
    assert doc["root"] == "." and list(doc["files"]) == ["index.html"]
    assert doc["files"]["index.html"]["path"] == "index.html"
    files = {"index.html": pinmark.analyze_file("index.html", HTML)}
    pinmark.compute_cascades(files)
    want = {"schema": "pinmark/1", "root": ".", "files": files, "anchors": pinmark.build_anchors(files)}
    assert (tmp_path / "out.json").read_bytes() == expected(want)


def test_a_single_file_runs_its_own_cascade_and_ignores_the_walk_filters(tmp_path):
    d = tmp_path / "node_modules"
    d.mkdir()
    (d / "page.txt").write_text('X = """\n<p class="a">a paragraph of text</p>\n"""\n'
                                'Y = """\n.a { color: red; margin: 0 }\n"""\n', encoding="utf-8")
    r = run(tmp_path, "node_modules/page.txt")
    assert r.returncode == 0, r.stderr
    doc = json.loads((tmp_path / "pinmark_fileIR.json").read_text(encoding="utf-8"))
    assert doc["root"] == "node_modules" and list(doc["files"]) == ["page.txt"]
    assert doc["files"]["page.txt"]["source"] == "embedded"
    assert doc["files"]["page.txt"]["elements"][0]["effective"]["color"]["uid"] == "css::page.txt:5"


@pytest.mark.parametrize("make", ["file", "dir"])
def test_nothing_web_still_writes_the_file(tmp_path, make):
    if make == "file":
        (tmp_path / "x.py").write_text("X = 1\n", encoding="utf-8")
        target = "x.py"
    else:
        (tmp_path / "empty").mkdir()
        (tmp_path / "empty" / "notes.txt").write_text("<p>not taken</p>", encoding="utf-8")
        target = "empty"
    r = run(tmp_path, target, "--out", "o.json")
    assert r.returncode == 0, r.stderr
    assert r.stdout == "pinmark: 0 file(s) with frontend content, 0 anchors -> o.json\n"
    doc = json.loads((tmp_path / "o.json").read_text(encoding="utf-8"))
    assert doc["files"] == {} and doc["anchors"] == {}


def test_help_text(tmp_path):
    r = run(tmp_path, "--help")
    assert r.returncode == 0
    assert "Build the frontend anchor IR (declare/style/grab)." in r.stdout
    assert "a file or directory" in r.stdout
    assert "output json (default: pinmark_fileIR.json)" in r.stdout
    assert "--pretty" in r.stdout


@pytest.mark.parametrize("args", [[], ["x.html", "--bogus"]])
def test_usage_errors_exit_2_and_write_nothing(tmp_path, args):
    (tmp_path / "x.html").write_text(HTML, encoding="utf-8")
    r = run(tmp_path, *args)
    assert r.returncode == 2 and "usage:" in r.stderr and r.stdout == ""
    assert sorted(os.listdir(tmp_path)) == ["x.html"]


def test_failures_print_no_summary_and_leave_no_file(tmp_path, site):
    r = run(tmp_path, "missing.html")
    assert (r.returncode, r.stdout) == (1, "")
    assert r.stderr == "error: [Errno 2] No such file or directory: 'missing.html'\n"
    assert not (tmp_path / "pinmark_fileIR.json").exists()
    r = run(tmp_path, str(site), "--out", "no/such/dir/out.json")
    assert r.returncode != 0 and r.stdout == "" and "no/such/dir/out.json" in r.stderr
    assert sorted(os.listdir(tmp_path)) == ["site"]


def test_a_symlink_out_of_the_root_stays_out_of_the_written_index(tmp_path, site):
    (tmp_path / "secret.html").write_text('<p id="top-secret">t</p>', encoding="utf-8")
    (site / "leak.html").symlink_to(tmp_path / "secret.html")
    assert run(tmp_path, "site", "--out", "o.json").returncode == 0
    text = (tmp_path / "o.json").read_text(encoding="utf-8")
    assert "top-secret" not in text and "leak.html" not in text


def test_main_in_process(tmp_path, site, monkeypatch, capsys):
    monkeypatch.chdir(tmp_path)
    monkeypatch.setattr(sys, "argv", ["pinmark", "site/index.html", "--out", "in.json"])
    assert pinmark._main() is None
    assert capsys.readouterr().out == "pinmark: 1 file(s) with frontend content, 5 anchors -> in.json\n"
    assert json.loads((tmp_path / "in.json").read_text(encoding="utf-8"))["root"] == "site"


def test_a_file_name_that_is_not_utf8_cannot_be_written(tmp_path, site):
    (site / os.fsdecode(b"p\xff.html")).write_text(HTML, encoding="utf-8")
    r = run(tmp_path, "site")
    assert r.returncode != 0 and r.stdout == "" and "UTF-8" in r.stderr
    assert sorted(os.listdir(tmp_path)) == ["site"]


@pytest.mark.parametrize("target", ["site", "site/deep.html"])
def test_a_file_past_the_parse_budget_is_left_out_with_a_warning(tmp_path, site, target):
    (site / "deep.html").write_text("<div>" * 40000, encoding="utf-8")
    p = run(tmp_path, target, "--out", "o.json")
    assert p.returncode == 0, p.stderr
    assert p.stderr == ("pinmark: deep.html: left out of the anchor index "
                        "(parse budget exceeded: html source of 200000 bytes)\n")
    files = json.loads((tmp_path / "o.json").read_text(encoding="utf-8"))["files"]
    assert "deep.html" not in files
    assert bool(files) == (target == "site")


def test_a_symlink_out_of_the_root_is_a_warning_line(tmp_path, site, capsys):
    (tmp_path / "secret.html").write_text('<p id="top-secret">t</p>', encoding="utf-8")
    (site / "css" / "leak.html").symlink_to(tmp_path / "secret.html")
    (site / "alias.html").symlink_to(site / "index.html")
    r = run(tmp_path, "site", "--out", "o.json")
    assert r.returncode == 0
    assert r.stderr == "pinmark: skipped css/leak.html: the link leads outside the root\n"
    assert "alias.html" in json.loads((tmp_path / "o.json").read_text(encoding="utf-8"))["files"]
    doc = pinmark.analyze_directory(str(site))
    assert capsys.readouterr().err == "pinmark: skipped css/leak.html: the link leads outside the root\n"
    assert "css/leak.html" not in doc["files"] and "alias.html" in doc["files"]


def test_a_larger_project_streams_the_same_bytes_in_both_layouts(tmp_path):
    # Enough pages that the document is written in many chunks, with every
    # part of a card: winners on elements and cards, rules in at-rules,
    # url(#id) uses from rules and attributes, inline styles and parents.
    root = tmp_path / "big"
    for i in range(40):
        d = root / f"part{i % 7}"
        d.mkdir(parents=True, exist_ok=True)
        items = "".join(f'<li id="i{i}-{k}" class="item c{k % 5}" style="top: {k}px" fill="url(#g{i})">x</li>'
                        for k in range(30))
        (d / f"p{i}.html").write_text(f'<div id="p{i}" class="page"><ul>{items}</ul></div>\n', encoding="utf-8")
        rules = "".join(f".c{k}.item {{ color: c{k} }}\n#i{i}-{k} {{ mask: url(#g{i}) }}\n" for k in range(5))
        (d / f"s{i}.css").write_text(rules + f"@media print {{ .page {{ color: black }} }}\n#p{i} {{ x: é }}\n",
                                     encoding="utf-8")
        (d / f"a{i}.js").write_text(f"document.getElementById('p{i}');\ndocument.querySelectorAll('.c{i % 5}');\n",
                                    encoding="utf-8")
    for pretty in (False, True):
        r = run(tmp_path, "big", "--out", "out.json", *(["--pretty"] if pretty else []))
        assert r.returncode == 0, r.stderr
        data = (tmp_path / "out.json").read_bytes()
        assert len(data) > 1 << 20
        assert data == expected(pinmark.analyze_directory(str(root)) | {"root": "big"}, pretty=pretty)
    doc = json.loads(data)
    assert doc["anchors"]["#g0"]["used_by"] and doc["anchors"]["#p0"]["effective"]
