"""The whole anchor index of a small site, pinned byte for byte: the records,
the cascade's winners and every card with its sites, in the document's
order. Sites that several cards list and winners that several elements show
must read the same in each place."""
import copy
import json
import os

import pytest

import pinmark

SITE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "fixtures", "pinmark", "site")
EXPECTED = os.path.join(os.path.dirname(SITE), "site.json")
# A fixed order: the walk's order follows the directory listing.
ORDER = ["index.html", "css/site.css", "css/late.css", "app.js", "views.py"]


def text_of(key):
    with open(os.path.join(SITE, key), encoding="utf-8") as f:
        return f.read()


def document(keys):
    """The document the module's own functions give over `keys`, in that order."""
    files = {}
    for key in keys:
        record = pinmark.analyze_file(key, text_of(key))
        if record is not None:
            files[key] = record
    pinmark.compute_cascades(files)
    return {"schema": "pinmark/1", "root": SITE, "files": files, "anchors": pinmark.build_anchors(files)}


def dumped(doc):
    return json.dumps(doc, ensure_ascii=False, indent=1)


def test_the_document_of_the_site_is_the_pinned_one():
    with open(EXPECTED, encoding="utf-8") as f:
        want = f.read()
    doc = document(ORDER)
    doc["root"] = "site"
    assert dumped(doc) == want.rstrip("\n")


@pytest.mark.parametrize("cached", [False, True])
def test_a_directory_run_is_its_functions_document(cached):
    cache = {} if cached else None
    doc = pinmark.analyze_directory(SITE, cache=cache)
    assert sorted(doc["files"]) == sorted(ORDER)
    want = dumped(document(list(doc["files"])))
    assert dumped(doc) == want
    if cached:
        assert dumped(pinmark.analyze_directory(SITE, cache=cache)) == want


def test_the_cascade_over_copied_records_gives_the_same_winners():
    doc = pinmark.analyze_directory(SITE)
    files = copy.deepcopy(doc["files"])
    for record in files.values():
        for el in record["elements"]:
            el.pop("effective", None)
    pinmark.compute_cascades(files)
    assert dumped(files) == dumped(doc["files"])
    assert dumped(pinmark.build_anchors(files)) == dumped(doc["anchors"])


@pytest.mark.parametrize("through", ["directory", "functions"])
def test_every_site_of_a_record_shows_one_uid_object(tmp_path, through):
    # Each record begins on a line of its own, so equal uid texts name one record.
    (tmp_path / "index.html").write_text(
        '<div id="main" class="a b a"\n style="background: url(#grad)" mask="url(#grad)">\n'
        '<svg id="grad"></svg>\n</div>\n', encoding="utf-8")
    (tmp_path / "site.css").write_text(
        "#main { color: red; fill: url(#grad) }\n.a .b { margin: 1px }\n@media print { .b { color: blue } }\n",
        encoding="utf-8")
    (tmp_path / "app.js").write_text("document.querySelector('#main .a');\n", encoding="utf-8")
    doc = pinmark.analyze_directory(str(tmp_path))
    anchors = doc["anchors"] if through == "directory" else pinmark.build_anchors(doc["files"])
    objects = {}

    def walk(value):
        if isinstance(value, dict):
            for key, item in value.items():
                if key == "uid":
                    objects.setdefault(item, set()).add(id(item))
                # The join alone shows the winners the directory run made.
                if key != "effective" or through == "directory":
                    walk(item)
        elif isinstance(value, list):
            for item in value:
                walk(item)

    walk(doc["files"] if through == "directory" else {})
    walk(anchors)
    assert {text: len(ids) for text, ids in objects.items() if len(ids) > 1} == {}
    card = anchors["#grad"]
    assert [(s["uid"], s["via"]) for s in card["used_by"]] == [
        ("css::site.css:1", "fill"), ("html::index.html:1", "style"), ("html::index.html:1", "mask")]
    assert card["used_by"][0]["uid"] is anchors["#main"]["styled"][0]["uid"]
    assert card["used_by"][1]["uid"] is anchors["#main"]["declared"][0]["uid"]
    assert [s["uid"] for s in anchors[".a"]["grabbed"]] == ["js::app.js:1"]
    if through == "directory":
        assert doc["files"]["index.html"]["elements"][0]["effective"]["color"]["uid"] is card["used_by"][0]["uid"]
