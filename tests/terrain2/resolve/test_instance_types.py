"""Construction type names and the instance-type intervals."""
import pytest

import terrain2


@pytest.mark.parametrize("rhs, expected", [
    ("new Dog(3)", "Dog"),
    ("new Box<Item>(x)", "Box"),
    ("new Box<List<Item>>(x)", None),
    ("new ns.Dog()", None),
    ("new Dog { Age = 3 }", None),
    ("Dog::new()", "Dog"),
    ("app::models::Dog::create(x)", "Dog"),
    ("Dog.new(3)", "Dog"),
    ("Zoo::Dog.new", "Dog"),
    ("Dog.newer", None),
    ("dog.new", None),
    ("Dog()", "Dog"),
    ("make_dog(1)", "make_dog"),
    ("Dog { age: 3 }", "Dog"),
    ("pkg.Dog()", None),
    ("Köter()", "Köter"),
    (" Dog()", None),
    ("3", None),
    ("", None),
])
def test_ctor_type_name(rhs, expected):
    assert terrain2._ctor_type_name(rhs) == expected


def d(line, kind="call", rhs=None, **extra):
    e = {"line": line, "kind": kind}
    if rhs is not None:
        e["rhs"] = rhs
    e.update(extra)
    return e


def share(scope_defs, classes, path="a.py", recv=None, ruby=()):
    r = {"path": path, "_scope_defs": scope_defs}
    if recv is not None:
        r["_recv_scopes"] = recv
    return terrain2._instance_types_for_file(r, classes, set(ruby))


DOG = {"Dog": ["m.py::Dog#Class"]}


def iv(t, start, end):
    return {"type": t, "start_line": start, "end_line": end}


def test_interval_ends_at_the_next_binding():
    got = share({"run#Function": {"d": [d(9, "literal", "3"), d(5, rhs="Dog()")]}}, DOG)
    assert got == {"a.py::run#Function": {"d": [iv("m.py::Dog#Class", 5, 9)]}}
    assert list(got["a.py::run#Function"]["d"][0]) == ["type", "start_line", "end_line"]


def test_interval_without_a_later_binding_runs_to_the_end():
    assert share({"<module>": {"d": [d(5, rhs="  Dog()  ")]}}, DOG) == {
        "a.py::<module>": {"d": [iv("m.py::Dog#Class", 5, None)]}}


def test_two_bindings_on_one_line():
    got = share({"f": {"d": [d(4, rhs="Dog()"), d(4, "name", "other")]}}, DOG)
    assert got == {"a.py::f": {"d": [iv("m.py::Dog#Class", 4, 4)]}}


@pytest.mark.parametrize("classes, expected", [
    ({"Dog": ["x.py::Dog#Class", "y.py::Dog#Class"]}, None),
    ({"Dog": ["x.py::Dog#Class", "a.py::Dog#Class"]}, "a.py::Dog#Class"),
    ({"Dog": ["x.py::Dog#Class"]}, "x.py::Dog#Class"),
    ({}, None),
])
def test_class_evidence(classes, expected):
    got = share({"f": {"d": [d(1, rhs="Dog()")]}}, classes)
    assert got == ({"a.py::f": {"d": [iv(expected, 1, None)]}} if expected else {})


@pytest.mark.parametrize("classes, ruby, expected", [
    ({"Foo": ["a.rb::Foo#Class", "b.rb::Foo#Class"]}, ("a.rb", "b.rb"), "a.rb::Foo#Class"),
    # a class of another language is no candidate
    ({"Foo": ["a.rb::Foo#Class", "b.py::Foo#Class"]}, ("a.rb",), "a.rb::Foo#Class"),
    ({"Foo": ["a.rb::Foo#Class", "b.rb::Foo#Class", "b.py::Foo#Class"]}, ("a.rb", "b.rb"), "a.rb::Foo#Class"),
    ({"Foo": ["a.rb::Foo#Class", "b.rb::A::Foo#Class"]}, ("a.rb", "b.rb"), None),
])
def test_reopened_ruby_class(classes, ruby, expected):
    got = share({"f": {"x": [d(2, rhs="Foo.new")]}}, classes, path="c.rb", ruby=ruby)
    assert got == ({"c.rb::f": {"x": [iv(expected, 2, None)]}} if expected else {})


def test_kinds_and_shapes_that_open_nothing():
    defs = {"f": {
        "a": [d(1, rhs="make_dog(1)")],
        "b": [d(1, rhs="pkg.Dog()")],
        "c": [d(1, "name", "Dog")],
        "e": [d(1, None)],
    }}
    assert share(defs, {"Dog": ["m.py::Dog#Class"], "make_dog": []}) == {}


def test_augmented_call_opens_an_interval():
    got = share({"f": {"d": [d(3, rhs="Dog()", aug=True)]}}, DOG)
    assert got == {"a.py::f": {"d": [iv("m.py::Dog#Class", 3, None)]}}


def test_field_writes_form_one_sequence_under_the_type():
    classes = {"Dog": ["a.py::Dog#Class"], "Cat": ["a.py::Cat#Class"]}
    defs = {"Zoo#Class": {"pet": [d(40, rhs="Cat()", scope="Zoo#Class.b#Method"),
                                  d(10, rhs="Dog()", scope="Zoo#Class.a#Method")]}}
    assert share(defs, classes) == {
        "a.py::Zoo#Class": {"pet": [iv("a.py::Dog#Class", 10, 40), iv("a.py::Cat#Class", 40, None)]}}


def test_receiver_intervals_come_after_constructions():
    classes = {"Server": ["srv.go::Server#Struct"]}
    method = "Server#Struct.Start#Method"
    recv = {method: ("s", "Server#Struct"), "Server#Struct.Stop#Method": ("s", "Server#Struct")}
    defs = {method: {"s": [d(7, rhs="Server{}")]}}
    got = share(defs, classes, path="srv.go", recv=recv)
    assert got == {
        "srv.go::" + method: {"s": [iv("srv.go::Server#Struct", 7, None), iv("srv.go::Server#Struct", 0, None)]},
        "srv.go::Server#Struct.Stop#Method": {"s": [iv("srv.go::Server#Struct", 0, None)]},
    }


def test_record_without_tables_and_missing_keys():
    assert terrain2._instance_types_for_file({"path": "a.py"}, {}, set()) == {}
    with pytest.raises(KeyError, match="path"):
        terrain2._instance_types_for_file({}, {}, set())
    with pytest.raises(KeyError, match="line"):
        share({"f": {"d": [{"kind": "name", "rhs": "x"}]}}, DOG)
    with pytest.raises(KeyError, match="rhs"):
        share({"f": {"d": [d(1, "literal")]}}, DOG)


def test_ruby_paths_and_whole_table():
    recs = [
        {"path": "a.rb", "language": "ruby", "_scope_defs": {"f": {"x": [d(1, rhs="Foo.new")]}}},
        {"path": "b.rb", "language": "ruby"},
        {"path": "c.py", "language": "python", "_scope_defs": {"<module>": {"y": [d(2, rhs="Foo.new")]}}},
    ]
    assert terrain2._ruby_paths(recs) == {"a.rb", "b.rb"}
    classes = {"Foo": ["a.rb::Foo#Class", "b.rb::Foo#Class"]}
    got = terrain2.infer_instance_types(recs, classes)
    # A Python file constructs no Ruby class.
    assert list(got.items()) == [("a.rb::f", {"x": [iv("a.rb::Foo#Class", 1, None)]})]
    with pytest.raises(KeyError, match="language"):
        terrain2._ruby_paths([{"path": "a.rb"}])
