import pytest

import _coretest


def fresh(text):
    return "".join(list(text))  # a str of its own, not one of the module's constants


@pytest.mark.parametrize("held, text, want", [
    (["a.py::f#Function", "b.py::<module>"], "a.py::f#Function", 0),
    (["a.py::f#Function", "b.py::<module>"], "b.py::<module>", 1),
    (["a.py::f#Function"], "a.py::f#Functio", None),       # a prefix
    (["a.py::f#Function"], "a.py::f#Functiox", None),      # same length, one byte off
    (["a.py::f#Function"], "", None),
    (["abc"], "ab", None), (["abc"], "abcd", None),       # outside the held lengths
    (["ünï::x"], "ünï::x", None),                          # not ASCII: not taken
    ([], "a.py::f#Function", None),
])
def test_a_text_is_the_held_str_of_its_text_else_a_new_equal_one(held, text, want):
    held = [fresh(s) for s in held]
    rows, _ = _coretest.held_strs_lookup(held, [text])
    for got in rows[0]:  # the look-up, and a conversion inside a scope over the table
        assert type(got) is str and got == text
        if want is None:
            assert all(got is not h for h in held)
        else:
            assert got is held[want]


def test_many_strs_grow_the_table_and_each_is_found():
    held = [fresh(f"pkg/m{i % 37}.py::f{i}#Function") for i in range(5000)]
    texts = [f"pkg/m{i % 37}.py::f{i}#Function" for i in range(5000)] + ["pkg/m1.py::f5000#Function"]
    rows, size = _coretest.held_strs_lookup(held + [fresh(held[7]), 3, None], texts)
    assert size == 5000  # a text held already, and values that are no str, are not taken
    assert all(got is held[i] and shared is held[i] for i, (got, shared) in enumerate(rows[:5000]))
    assert rows[-1][0] == texts[-1] and all(rows[-1][0] is not h for h in held)
