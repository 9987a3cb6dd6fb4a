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
