"""Every #include "..." of our C++ sources points down a floor (design.md's floor table),
another module is reached only through its public header, only the binding code
includes pybind11 or Python.h, and no header holds a using-directive of our namespaces."""
import os
import re

import pytest

CHECKOUT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Modules, low to high; modules on one floor do not include each other.
# platform/langpack (grammar access and per-file extraction) includes only core and
# is included by pinmark and terrain2: it sits beside languages.
MODULE_FLOORS = {
    "core": 0,
    "languages": 1, "deepcall": 1, "cipher": 1, "platform": 1,
    "pinmark": 2, "terrain2": 3, "refiner": 4, "editor": 5, "colloquy": 6,
}
# Layers inside a module, in flow order; a layer includes its own and lower ones.
# The shared parts sit below every layer (BOTTOM); the binding (bind/ and module.cpp)
# may include every layer (TOP).
BOTTOM, TOP = -1, 99
LAYERS = {
    "terrain2": ["extract", "declarations", "structure", "filepass", "resolve", "assemble"],
    "colloquy": ["settings", "index", "tools", "upkeep", "dispatch", "session"],
}
SHARED = {"terrain2": re.compile(r"^constants\.(h|cpp)$")}

# The one header of each module that other modules may include; the rest of a module
# is its own. core is the shared toolkit: every header of it is public.
PUBLIC = {
    "languages": "languages/languages.h", "deepcall": "deepcall/deepcall.h",
    "platform/langpack": "platform/langpack/langpack.h",
    "pinmark": "pinmark/pinmark.h", "terrain2": "terrain2/terrain2.h",
    "refiner": "refiner/refiner.h", "editor": "editor/editor.h", "cipher": "cipher/cipher.h",
    # The two provider modules bind one client core and share its host objects.
    "platform/providers": "platform/providers/bind/objects.h",
}
# A module's host-value adapters, which other modules' bindings (only) may include
# to run its C++ on what they hold.
BINDING_FACES = {"editor/bind/host_values.h", "refiner/bind/host_values.h"}

# Edges that break the table on purpose (none).
KNOWN = set()

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
PYTHON_HEADERS = re.compile(r"^(pybind11/|Python\.h$)")
SOURCE = re.compile(r"\.(h|hpp|cc|cpp)$")


def sources():
    for top in MODULE_FLOORS:
        base = os.path.join(CHECKOUT, top)
        for folder, dirs, files in os.walk(base):
            dirs.sort()
            for name in sorted(files):
                if SOURCE.search(name):
                    yield os.path.relpath(os.path.join(folder, name), CHECKOUT).replace(os.sep, "/")


def includes(rel):
    """(line number, quoted?, included path relative to the checkout or as written)."""
    with open(os.path.join(CHECKOUT, rel), encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            quoted, target = m.group(1) == '"', m.group(2)
            if quoted and not os.path.exists(os.path.join(CHECKOUT, target)):
                beside = os.path.normpath(os.path.join(os.path.dirname(rel), target)).replace(os.sep, "/")
                if os.path.exists(os.path.join(CHECKOUT, beside)):
                    target = beside
            yield number, quoted, target


def is_binding(rel):
    parts = rel.split("/")
    return parts[:2] == ["core", "py"] or parts[-1] == "module.cpp" or "bind" in parts[:-1]


def place(rel, layers=LAYERS, shared=SHARED):
    """(module, floor, layer) of a file of ours, or None for a path outside them."""
    parts = rel.split("/")
    module = parts[0]
    if module not in MODULE_FLOORS or len(parts) < 2:
        return None
    order = layers.get(module)
    if order is None:
        return module, MODULE_FLOORS[module], 0
    if is_binding(rel) or rel in PUBLIC.values():
        return module, MODULE_FLOORS[module], TOP
    if len(parts) == 2 and module in shared and shared[module].match(parts[1]):
        return module, MODULE_FLOORS[module], BOTTOM
    if parts[1] in order:
        return module, MODULE_FLOORS[module], order.index(parts[1])
    return module, MODULE_FLOORS[module], None


def violations(floors=MODULE_FLOORS, layers=LAYERS, shared=SHARED):
    out = []
    for rel in sources():
        src = place(rel, layers, shared)
        for number, quoted, target in includes(rel):
            where = f"{rel}:{number}: "
            if PYTHON_HEADERS.match(target) or target.startswith("core/py/"):
                if not is_binding(rel):
                    out.append(where + f"includes {target} outside core/py/, module.cpp and bind/")
                continue
            dst = place(target, layers, shared) if quoted else None
            if dst is None or (rel, target) in KNOWN:
                continue
            (smod, _, slayer), (dmod, _, dlayer) = src, dst
            if smod != dmod:
                if floors[dmod] >= floors[smod]:
                    out.append(where + f"{smod} (floor {floors[smod]}) includes {target} "
                               f"({dmod}, floor {floors[dmod]})")
            elif slayer is None or dlayer is None:
                out.append(where + f"includes {target}: a file outside the layers of {smod}")
            elif dlayer > slayer:
                out.append(where + f"includes {target}, a higher layer of {smod}")
    return out


def test_every_include_points_down_a_floor():
    assert violations() == []


def owner(path):
    """The module a path of ours belongs to, platform's parts each a module of their own."""
    parts = path.split("/")
    return "/".join(parts[:2]) if parts[0] == "platform" else parts[0]


def private_reaches(public=PUBLIC):
    out = []
    for rel in sources():
        for number, quoted, target in includes(rel):
            if not quoted or place(target) is None:
                continue
            mod = owner(target)
            if mod == owner(rel) or mod == "core":
                continue
            if target in BINDING_FACES and is_binding(rel):
                continue
            if public.get(mod) != target:
                out.append(f"{rel}:{number}: includes {target}, not {mod}'s public header "
                           f"{public.get(mod, '(none)')}")
    return out


def test_other_modules_are_reached_through_their_public_headers():
    assert private_reaches() == []


def test_every_public_header_exists():
    missing = [h for h in PUBLIC.values() if not os.path.exists(os.path.join(CHECKOUT, h))]
    assert missing == []


def test_an_inner_header_named_from_outside_is_caught():
    # Naming an inner header public instead makes today's includes of the real one fail.
    assert private_reaches({**PUBLIC, "languages": "languages/tables.h"}) != []


def test_the_known_edges_are_still_there():
    # Once an allowance no longer matches an include, it goes from KNOWN.
    present = {(rel, target) for rel in sources() for _, _, target in includes(rel)}
    assert KNOWN <= present


@pytest.mark.parametrize("loosened", [
    # A rule dropped: the test must then fail on a real include of ours.
    {"floors": {**MODULE_FLOORS, "languages": 0}},                # core may not include languages
    {"floors": {**MODULE_FLOORS, "pinmark": 1}},                  # pinmark sat on languages' floor
    {"layers": {**LAYERS, "terrain2": list(reversed(LAYERS["terrain2"]))}},
    {"shared": {}},                                               # constants.* would be a stray file
])
def test_the_table_is_what_holds_the_includes(loosened):
    # Swapping a floor or a layer order makes today's includes point up.
    assert violations(**loosened) != []


# Namespaces of ours: every name in a `namespace a::b {` that our sources open. A
# using-directive of one in a header would pour its names into every includer; a header
# names another layer or module through a namespace alias or in full.
OPENS = re.compile(r"^\s*(?:inline\s+)?namespace\s+([A-Za-z_][\w:]*)\s*\{")
USING_DIRECTIVE = re.compile(r"^\s*using\s+namespace\s+(?:::)?([A-Za-z_]\w*)[\w:]*\s*;")


def lines_of(rel):
    with open(os.path.join(CHECKOUT, rel), encoding="utf-8") as f:
        return list(enumerate(f, 1))


def our_namespaces():
    names = set()
    for rel in sources():
        for _, line in lines_of(rel):
            m = OPENS.match(line)
            if m:
                names.update(p for p in m.group(1).split("::") if p)
    return names


def our_directives_in_headers(ours):
    out = []
    for rel in sources():
        if not rel.endswith((".h", ".hpp")):
            continue
        for number, line in lines_of(rel):
            m = USING_DIRECTIVE.match(line)
            if m and m.group(1) in ours:
                out.append(f"{rel}:{number}: {line.strip()}")
    return out


def test_no_header_holds_a_using_directive_of_our_namespaces():
    assert our_directives_in_headers(our_namespaces()) == []


@pytest.mark.parametrize("line, ours", [
    ("using namespace terrain2::extract;", True),
    ("  using namespace ::core::text;", True),
    ("using namespace decl;", True),             # a nested namespace named from its parent
    ("using namespace pybind11::literals;", False),
    ("using namespace std::string_literals;", False),
    ("namespace ex = terrain2::extract;", False),
])
def test_the_directive_check_tells_ours_from_a_library(line, ours):
    m = USING_DIRECTIVE.match(line)
    assert bool(m and m.group(1) in our_namespaces()) is ours
