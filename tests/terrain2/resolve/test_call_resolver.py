"""The call resolver's evidence ladder: unqualified callees, base and
own-class calls, named receivers, on hand-built tables."""
import pytest

import terrain2


def fn(name, qn=None, *children, typ="Function"):
    return {"name": name, "qualified_name": qn or name + "#" + typ, "type": typ, "children": list(children)}


def cls(name, qn=None, *children, typ="Class", extends=None):
    d = {"name": name, "qualified_name": qn or name + "#" + typ, "type": typ, "children": list(children)}
    if extends is not None:
        d["extends"] = list(extends)
    return d


def rec(path, language, *structure, **extra):
    r = {"path": path, "language": language, "structure": list(structure), "calls": []}
    r.update(extra)
    return r


def resolve(T, callee, path, caller, language, out=None, line=None, file_tables=True, caller_locals=None):
    """Calls the resolver the way the call-edge pass does."""
    aliases = T["module_aliases"].get(path) if file_tables else None
    bindings = T["name_bindings"].get(path) if file_tables else None
    return terrain2.resolve_callee(
        callee, path, caller, T["nodes"], T["top_level_by_name"], T["members"], aliases,
        T["top_level_classes"], bindings, T["class_ids"], T["class_bases"],
        line=line, instance_of=T["instance_of"], language=language, ambiguous_out=out,
        static_ids=T["static_ids"], caller_locals=caller_locals)


def test_signature_defaults():
    nodes = {"a.py::<module>": None, "a.py::f#Function": "a.py::<module>"}
    tl = {"f": ["a.py::f#Function"]}
    members = {("a.py::<module>", "f"): "a.py::f#Function"}
    # The six required arguments alone resolve a bare call.
    assert terrain2.resolve_callee("f", "a.py", "a.py::<module>", nodes, tl, members) == "a.py::f#Function"
    with pytest.raises(TypeError):
        terrain2.resolve_callee("f", "a.py", "a.py::<module>", nodes, tl)
    # The first eleven by position, the rest by keyword.
    assert terrain2.resolve_callee("f", "a.py", "a.py::<module>", nodes, tl, members, None, None, None, None, None,
                                   line=1, instance_of=None, language="python", ambiguous_out=[],
                                   static_ids=None, caller_locals=None) == "a.py::f#Function"


# ---- outcomes of the codebase-wide steps (no same-file candidate) ----

F1, F2 = "lib1.c::run#Function", "lib2.c::run#Function"
C1, C2 = "t1.c::run#Struct", "t2.c::run#Struct"

OUTCOMES = [
    # functions, classes, file-local function, language, answer, appended
    ([F1], [C1], False, "python", None, [F1, C1]),
    ([F1], [C1], False, "go", None, [F1, C1]),
    ([F1], [C1], False, "java", F1, []),
    ([F1], [C1], False, "rust", F1, []),
    ([F1], [], False, "python", F1, []),
    ([F1], [C1, C2], False, "python", F1, []),
    ([F1], [C1], True, "c", C1, []),
    ([F1], [C1], True, "python", C1, []),
    ([F1], [], True, "c", None, [F1]),
    ([F1], [C1, C2], True, "c", None, [F1, C1, C2]),
    ([], [C1], False, "c", C1, []),
    ([F1, F2], [C1], False, "python", C1, []),
    ([], [], False, "c", None, []),
    ([F1, F2], [], False, "c", None, [F1, F2]),
    ([], [C1, C2], False, "c", None, [C1, C2]),
    ([F1, F2], [C1, C2], False, "c", None, [F1, F2, C1, C2]),
]


SUFFIX = {"python": ".py", "go": ".go", "java": ".java", "rust": ".rs", "c": ".c"}


@pytest.mark.parametrize("fns,classes,local,language,answer,appended", OUTCOMES)
def test_unique_outcomes(fns, classes, local, language, answer, appended):
    # Every file of the table is written in the caller's language.
    def own(i):
        return i.replace(".c::", SUFFIX[language] + "::") if i else i

    fns, classes, answer, appended = [own(i) for i in fns], [own(i) for i in classes], own(answer), [
        own(i) for i in appended]
    main = own("main.c::")[:-2]
    nodes = {main + "::<module>": None, main + "::main#Function": main + "::<module>"}
    tl = {"run": list(fns)} if fns else {}
    tcls = {"run": list(classes), "Other": [own("x.c::Other#Struct")]}
    statics = {own(F1)} if local else set()
    out = []
    got = terrain2.resolve_callee("run", main, main + "::main#Function", nodes, tl, {}, None, tcls, None,
                                  set(), {}, language=language, ambiguous_out=out, static_ids=statics)
    assert got == answer
    assert out == appended
    # Without an out-list: the same answer, nothing to append to.
    assert terrain2.resolve_callee("run", main, main + "::main#Function", nodes, tl, {}, None, tcls, None,
                                   set(), {}, language=language, static_ids=statics) == answer


def test_out_list_is_only_appended_to():
    out = ["kept"]
    tl = {"run": [F2, F1]}
    assert terrain2.resolve_callee("run", "m.c", "m.c::<module>", {}, tl, {}, ambiguous_out=out) is None
    assert out == ["kept", F2, F1]


# ---- the unqualified branch ----

@pytest.fixture
def nested():
    """compute at the top of a.py and as a method of C (and of its base B);
    m's nested helper inner calls compute."""
    recs = [
        rec("a.py", "python",
            fn("compute"),
            cls("B", None, fn("compute", "B#Class.compute#Method", typ="Method")),
            cls("C", None,
                fn("m", "C#Class.m#Method",
                   fn("inner", "C#Class.m#Method.inner#Function"), typ="Method"),
                extends=["B"])),
    ]
    return recs


def test_bare_call_steps_past_the_own_class(nested):
    T = terrain2._call_tables(nested)
    caller = "a.py::C#Class.m#Method.inner#Function"
    assert resolve(T, "compute", "a.py", caller, "python") == "a.py::compute#Function"


@pytest.mark.parametrize("language", ["java", "cpp", "csharp", "ruby"])
def test_bare_call_reaches_the_class_in_implicit_this_languages(nested, language):
    T = terrain2._call_tables(nested)
    caller = "a.py::C#Class.m#Method.inner#Function"
    # Inherited: B's compute, since C has none of its own.
    assert resolve(T, "compute", "a.py", caller, language) == "a.py::B#Class.compute#Method"
    T["members"][("a.py::C#Class", "compute")] = "a.py::C#Class.compute#Method"
    assert resolve(T, "compute", "a.py", caller, language) == "a.py::C#Class.compute#Method"


def test_bare_call_with_class_ids_none_treats_classes_as_functions(nested):
    T = terrain2._call_tables(nested)
    T["class_ids"] = None
    T["members"][("a.py::C#Class", "compute")] = "a.py::C#Class.compute#Method"
    caller = "a.py::C#Class.m#Method.inner#Function"
    for language in ("python", "java"):
        assert resolve(T, "compute", "a.py", caller, language) == "a.py::C#Class.compute#Method"


def test_climb_order_and_recursion():
    nodes = {"a.py::<module>": None, "a.py::outer#Function": "a.py::<module>",
             "a.py::outer#Function.g#Function": "a.py::outer#Function",
             "a.py::outer#Function.g#Function.h#Function": "a.py::outer#Function.g#Function"}
    members = {("a.py::outer#Function", "g"): "a.py::outer#Function.g#Function",
               ("a.py::outer#Function.g#Function", "h"): "a.py::outer#Function.g#Function.h#Function"}
    g = "a.py::outer#Function.g#Function"
    # Recursion: g found as a member of its own parent.
    assert terrain2.resolve_callee("g", "a.py", g, nodes, {}, members) == g
    # The caller's own nested function first.
    assert terrain2.resolve_callee("h", "a.py", g, nodes, {}, members) == g + ".h#Function"
    # The module itself is never searched by the climb.
    members[("a.py::<module>", "top")] = "a.py::top#Function"
    assert terrain2.resolve_callee("top", "a.py", g, nodes, {}, members) is None
    assert terrain2.resolve_callee("top", "a.py", "a.py::<module>", nodes, {}, members) is None
    # A caller missing from nodes is its own only container.
    assert terrain2.resolve_callee("g", "a.py", "a.py::outer#Function", {}, {}, members) == g


def test_import_binding_beats_other_definitions():
    recs = [
        rec("a.py", "python", fn("foo")),
        rec("b.py", "python", fn("bar")),
        rec("c.py", "python", fn("bar"), fn("main"),
            imports=[{"source": "from a import foo as bar", "resolved": ["a.py"]}]),
    ]
    T = terrain2._call_tables(recs)
    assert resolve(T, "bar", "c.py", "c.py::main#Function", "python") == "a.py::foo#Function"
    # A binding whose file lacks the name goes on with the callee itself.
    T["name_bindings"]["c.py"]["bar"] = ("b.py", "nothing")
    assert resolve(T, "bar", "c.py", "c.py::main#Function", "python") == "c.py::bar#Function"
    # The binding also confirms a class.
    T["name_bindings"]["c.py"]["bar"] = ("a.py", "K")
    T["top_level_classes"]["K"] = ["a.py::K#Class"]
    assert resolve(T, "bar", "c.py", "c.py::main#Function", "python") == "a.py::K#Class"


def test_import_binding_matches_tag_stripped_ids_in_long_lists():
    # Many files define load; the binding picks the one of the imported file.
    files = ["m%02d.py" % i for i in range(40)]
    tl = {"load": ["%s::load#Function" % f for f in files]}
    bindings = {"ld": ("m17.py", "load")}
    got = terrain2.resolve_callee("ld", "main.py", "main.py::<module>", {}, tl, {}, None, None, bindings)
    assert got == "m17.py::load#Function"
    # And a same-file definition among them is found too.
    assert terrain2.resolve_callee("load", "m33.py", "m33.py::<module>", {}, tl, {}) == "m33.py::load#Function"
    out = []
    assert terrain2.resolve_callee("load", "other.py", "other.py::<module>", {}, tl, {},
                                   ambiguous_out=out) is None
    assert out == tl["load"]


@pytest.mark.parametrize("language,answer,appended", [
    ("python", None, ["x.py::Foo#Function", "x.py::Foo#Class"]),
    ("typescript", None, ["x.py::Foo#Function", "x.py::Foo#Class"]),
    ("cpp", "x.py::Foo#Function", []),
])
def test_same_file_function_and_class(language, answer, appended):
    recs = [rec("x.py", language, fn("Foo"), cls("Foo"), fn("main")),
            rec("y.py", language, fn("Foo"))]
    T = terrain2._call_tables(recs)
    out = []
    assert resolve(T, "Foo", "x.py", "x.py::main#Function", language, out) == answer
    assert out == appended


def test_same_file_class_alone():
    recs = [rec("x.py", "python", cls("Foo"), fn("main")), rec("y.py", "python", fn("Foo"))]
    T = terrain2._call_tables(recs)
    assert resolve(T, "Foo", "x.py", "x.py::main#Function", "python") == "x.py::Foo#Class"


@pytest.mark.parametrize("language,answer", [("go", None), ("java", "f.x::Run#Function"),
                                             ("cpp", "f.x::Run#Function"), ("csharp", "f.x::Run#Function"),
                                             ("rust", "f.x::Run#Function")])
def test_function_and_type_in_two_other_files(language, answer):
    recs = [rec("main.x", language, fn("main")), rec("f.x", language, fn("Run")),
            rec("t.x", language, cls("Run", typ="Struct"))]
    T = terrain2._call_tables(recs)
    out = []
    assert resolve(T, "Run", "main.x", "main.x::main#Function", language, out) == answer
    assert out == ([] if answer else ["f.x::Run#Function", "t.x::Run#Struct"])


def test_static_function_of_another_file_is_refused():
    recs = [rec("main.c", "c", fn("main")), rec("log.c", "c", fn("log_line"), _static_fns=["log_line#Function"])]
    T = terrain2._call_tables(recs)
    out = []
    assert resolve(T, "log_line", "main.c", "main.c::main#Function", "c", out) is None
    assert out == ["log.c::log_line#Function"]
    # Called from its own file it resolves there.
    assert resolve(T, "log_line", "log.c", "log.c::<module>", "c") == "log.c::log_line#Function"
    recs.append(rec("t.c", "c", cls("log_line", typ="Struct")))
    T = terrain2._call_tables(recs)
    out = []
    assert resolve(T, "log_line", "main.c", "main.c::main#Function", "c", out) == "t.c::log_line#Struct"
    assert out == []


# ---- base and own-class calls ----

def test_java_super_reaches_the_base_constructor():
    recs = [rec("A.java", "java", cls("Animal", None, fn("Animal", "Animal#Class.Animal#Method1", typ="Method"))),
            rec("D.java", "java",
                cls("Dog", None, fn("Dog", "Dog#Class.Dog#Method0", typ="Method"), extends=["Animal"]))]
    T = terrain2._call_tables(recs)
    caller = "D.java::Dog#Class.Dog#Method0"
    assert resolve(T, "super", "D.java", caller, "java") == "A.java::Animal#Class.Animal#Method1"
    # C# spells it base.
    assert resolve(T, "base", "D.java", caller, "csharp") == "A.java::Animal#Class.Animal#Method1"
    # A base without a constructor: null, and no later rung runs (a top-level
    # function super would otherwise be found).
    del T["members"][("A.java::Animal#Class", "Animal")]
    T["top_level_by_name"]["super"] = ["D.java::super#Function"]
    assert resolve(T, "super", "D.java", caller, "java") is None
    # With class_ids null it is an ordinary bare name.
    T["class_ids"] = None
    assert resolve(T, "super", "D.java", caller, "java") == "D.java::super#Function"


def test_js_super_reaches_constructor_of_the_base_only():
    recs = [rec("a.js", "javascript",
                cls("Root", None, fn("constructor", "Root#Class.constructor#Method", typ="Method")),
                cls("Animal", None, extends=["Root"]),
                cls("Dog", None, fn("constructor", "Dog#Class.constructor#Method", typ="Method"),
                    extends=["Animal"]),
                cls("Cat", None, fn("constructor", "Cat#Class.constructor#Method", typ="Method"),
                    extends=["Root"]))]
    T = terrain2._call_tables(recs)
    assert resolve(T, "super", "a.js", "a.js::Cat#Class.constructor#Method", "javascript") == \
        "a.js::Root#Class.constructor#Method"
    # The bases of a base are not visited.
    assert resolve(T, "super", "a.js", "a.js::Dog#Class.constructor#Method", "javascript") is None


def ruby_user_world(with_partner_save):
    partner = [fn("save", "User#Class.save#Method", typ="Method")] if with_partner_save else []
    recs = [rec("base.rb", "ruby", cls("Model", None, fn("save", "Model#Class.save#Method", typ="Method")),
                cls("Record", None, extends=["Model"])),
            rec("user.rb", "ruby", cls("User", None, fn("save", "User#Class.save#Method", typ="Method"),
                                       extends=["Record"])),
            rec("user2.rb", "ruby", cls("User", None, *partner))]
    return recs


def test_ruby_super_reaches_the_overridden_method():
    T = terrain2._call_tables(ruby_user_world(False))
    caller = "user.rb::User#Class.save#Method"
    assert resolve(T, "super", "user.rb", caller, "ruby") == "base.rb::Model#Class.save#Method"
    # Nothing on Record's chain: the other declaration's save.
    T = terrain2._call_tables(ruby_user_world(True))
    del T["members"][("base.rb::Model#Class", "save")]
    assert T["class_bases"]["user.rb::User#Class"] == ["base.rb::Record#Class", "user2.rb::User#Class"]
    assert resolve(T, "super", "user.rb", caller, "ruby") == "user2.rb::User#Class.save#Method"
    T["class_bases"]["user.rb::User#Class"] = ["base.rb::Record#Class"]
    assert resolve(T, "super", "user.rb", caller, "ruby") is None


def test_super_member_on_the_base_chain():
    recs = [rec("a.py", "python",
                cls("Base", None, fn("__init__", "Base#Class.__init__#Method", typ="Method")),
                cls("Mid", None, extends=["Base"]),
                cls("Other"),
                cls("Kid", None, fn("__init__", "Kid#Class.__init__#Method", typ="Method",),
                    fn("run", "Kid#Class.run#Method", typ="Method"), extends=["Other", "Mid"]))]
    T = terrain2._call_tables(recs)
    caller = "a.py::Kid#Class.__init__#Method"
    assert resolve(T, "super.__init__", "a.py", caller, "python") == "a.py::Base#Class.__init__#Method"
    # The caller's own class is never searched, and super always answers.
    T["top_level_by_name"]["run"] = ["a.py::run#Function"]
    assert resolve(T, "super.run", "a.py", caller, "python") is None
    assert resolve(T, "super.__init__.x", "a.py", caller, "python") is None


def test_self_call_in_a_lambda_nested_in_a_method():
    recs = [rec("a.py", "python",
                cls("Animal", None, fn("speak", "Animal#Class.speak#Method", typ="Method")),
                cls("Dog", None,
                    fn("run", "Dog#Class.run#Method", fn("<lambda>", "Dog#Class.run#Method.<lambda>#Function"),
                       typ="Method"), extends=["Animal"]))]
    T = terrain2._call_tables(recs)
    caller = "a.py::Dog#Class.run#Method.<lambda>#Function"
    assert resolve(T, "self.speak", "a.py", caller, "python") == "a.py::Animal#Class.speak#Method"
    T["members"][("a.py::Dog#Class", "speak")] = "a.py::Dog#Class.speak#Method"
    for receiver in ("self", "cls", "this", "Self"):
        assert resolve(T, receiver + ".speak", "a.py", caller, "python") == "a.py::Dog#Class.speak#Method"


def test_self_call_through_a_typed_field():
    recs = [rec("a.py", "python",
                cls("Repo", None, fn("save", "Repo#Class.save#Method", typ="Method")),
                cls("Service", None, fn("go", "Service#Class.go#Method", typ="Method")))]
    T = terrain2._call_tables(recs)
    caller = "a.py::Service#Class.go#Method"
    T["instance_of"]["a.py::Service#Class"] = {"repo": [
        {"type": "a.py::Other#Class", "start_line": 1, "end_line": 5},
        {"type": "a.py::Repo#Class", "start_line": 5, "end_line": None}]}
    # The last recorded type decides, whatever the call line.
    assert resolve(T, "self.repo.save", "a.py", caller, "python", line=2) == "a.py::Repo#Class.save#Method"
    del T["instance_of"]["a.py::Service#Class"]
    assert resolve(T, "self.repo.save", "a.py", caller, "python") is None


def test_self_call_outside_any_class():
    recs = [rec("a.py", "python", fn("tidy"), fn("work", None, fn("inner", "work#Function.inner#Function")))]
    T = terrain2._call_tables(recs)
    assert resolve(T, "self.tidy", "a.py", "a.py::work#Function", "python") == "a.py::tidy#Function"
    # From a nested function only its parent's own members count.
    inner = "a.py::work#Function.inner#Function"
    assert resolve(T, "self.inner", "a.py", inner, "python") == inner
    assert resolve(T, "self.tidy", "a.py", inner, "python") is None
    assert resolve(T, "self.tidy", "a.py", "a.py::<module>", "python") is None
    assert resolve(T, "self.nothing", "a.py", "a.py::work#Function", "python") is None


@pytest.mark.parametrize("depth,found", [(50, True), (51, False)])
def test_enclosing_class_climb_limit(depth, found):
    # The class sits `depth` parent steps above the caller's parent.
    chain = ["a.py::K#Class"] + ["a.py::f%d" % i for i in range(depth + 1)]
    nodes = {"a.py::<module>": None, chain[0]: "a.py::<module>"}
    for outer, inner in zip(chain, chain[1:]):
        nodes[inner] = outer
    caller = chain[-1]
    members = {("a.py::K#Class", "go"): "a.py::K#Class.go#Method", (chain[-2], "go"): "near"}
    got = terrain2.resolve_callee("self.go", "a.py", caller, nodes, {}, members, None, None, None,
                                  {"a.py::K#Class"}, {})
    # When the climb fails, the caller's parent's own member answers.
    assert got == ("a.py::K#Class.go#Method" if found else "near")


def test_receivers_with_class_ids_none():
    recs = [rec("a.py", "python",
                cls("Base", None, fn("run", "Base#Class.run#Method", typ="Method")),
                cls("Kid", None, fn("go", "Kid#Class.go#Method", typ="Method"), extends=["Base"]))]
    T = terrain2._call_tables(recs)
    T["class_ids"] = None
    caller = "a.py::Kid#Class.go#Method"
    # self.run: only the caller's parent itself is looked at.
    assert resolve(T, "self.run", "a.py", caller, "python") is None
    assert resolve(T, "self.go", "a.py", caller, "python") == caller
    # super.run falls through to the named-receiver rungs: a class named super.
    T["top_level_classes"]["super"] = ["a.py::Base#Class"]
    assert resolve(T, "super.run", "a.py", caller, "python") == "a.py::Base#Class.run#Method"


# ---- named receivers ----

def test_ruby_new_reaches_initialize_or_the_class():
    recs = [rec("a.rb", "ruby", cls("Base", None, fn("initialize", "Base#Class.initialize#Method", typ="Method")),
                cls("Dog", None, extends=["Base"]), cls("Cat"), fn("main"))]
    T = terrain2._call_tables(recs)
    assert resolve(T, "Dog.new", "a.rb", "a.rb::main#Function", "ruby") == "a.rb::Base#Class.initialize#Method"
    assert resolve(T, "Cat.new", "a.rb", "a.rb::main#Function", "ruby") == "a.rb::Cat#Class"
    assert resolve(T, "zoo.Cat.new", "a.rb", "a.rb::main#Function", "ruby") == "a.rb::Cat#Class"


def test_ruby_new_on_a_class_declared_in_several_files():
    recs = [rec("main.rb", "ruby", fn("main"))] + [rec("u%d.rb" % i, "ruby", cls("User")) for i in range(3)]
    T = terrain2._call_tables(recs)
    assert resolve(T, "User.new", "main.rb", "main.rb::main#Function", "ruby") == "u0.rb::User#Class"


def test_ruby_new_on_two_scoped_classes_falls_through():
    recs = [rec("main.rb", "ruby", fn("main")),
            rec("a.rb", "ruby", cls("A::Config", "A::Config#Class", fn("new", "A::Config#Class.new#Method",
                                                                      typ="Method"))),
            rec("b.rb", "ruby", cls("B::Config", "B::Config#Class", fn("new", "B::Config#Class.new#Method",
                                                                      typ="Method")))]
    T = terrain2._call_tables(recs)
    assert T["top_level_classes"]["Config"] == ["a.rb::A::Config#Class", "b.rb::B::Config#Class"]
    out = []
    assert resolve(T, "Config.new", "main.rb", "main.rb::main#Function", "ruby", out) is None
    assert out == ["a.rb::A::Config#Class.new#Method", "b.rb::B::Config#Class.new#Method"]
    # A scoped name stays whole: the class itself, having no initialize.
    assert resolve(T, "A::Config.new", "main.rb", "main.rb::main#Function", "ruby") == "a.rb::A::Config#Class"


def test_ruby_call_of_a_nested_callable():
    recs = [rec("a.rb", "ruby", cls("K"),
                fn("run", None, fn("handler", "run#Function.handler#Function")))]
    T = terrain2._call_tables(recs)
    assert resolve(T, "handler.call", "a.rb", "a.rb::run#Function", "ruby") == "a.rb::run#Function.handler#Function"
    # Without any top-level class the rung does not run.
    del T["top_level_classes"]["K"]
    assert resolve(T, "handler.call", "a.rb", "a.rb::run#Function", "ruby") is None


TYPED = [(9, None), (10, "a.py::Dog#Class.speak#Method"), (15, "a.py::Dog#Class.speak#Method"),
         (20, "a.py::Cat#Class.speak#Method"), (99, "a.py::Cat#Class.speak#Method")]


@pytest.mark.parametrize("line,answer", TYPED)
def test_typed_local(line, answer):
    recs = [rec("a.py", "python", cls("Dog", None, fn("speak", "Dog#Class.speak#Method", typ="Method")),
                cls("Cat", None, fn("speak", "Cat#Class.speak#Method", typ="Method")), fn("main"))]
    T = terrain2._call_tables(recs)
    T["instance_of"]["a.py::main#Function"] = {"d": [
        {"type": "a.py::Dog#Class", "start_line": 10, "end_line": 20},
        {"type": "a.py::Cat#Class", "start_line": 20, "end_line": None}]}
    assert resolve(T, "d.speak", "a.py", "a.py::main#Function", "python", line=line) == answer
    # Without a line the rung does not apply.
    assert resolve(T, "d.speak", "a.py", "a.py::main#Function", "python") is None


def test_typed_local_first_covering_interval_decides():
    recs = [rec("a.py", "python", cls("Dog"), cls("Cat", None, fn("speak", "Cat#Class.speak#Method", typ="Method")),
                fn("main"))]
    T = terrain2._call_tables(recs)
    T["instance_of"]["a.py::main#Function"] = {"d": [
        {"type": "a.py::Dog#Class", "start_line": 1, "end_line": None},
        {"type": "a.py::Cat#Class", "start_line": 1, "end_line": None}]}
    assert resolve(T, "d.speak", "a.py", "a.py::main#Function", "python", line=5) is None


def test_go_receiver_over_the_whole_method():
    recs = [rec("s.go", "go", cls("Server", "Server#Struct",
                                  fn("Start", "Server#Struct.Start#Method", typ="Method"),
                                  fn("Run", "Server#Struct.Run#Method", typ="Method"), typ="Struct"))]
    T = terrain2._call_tables(recs)
    T["instance_of"]["s.go::Server#Struct.Run#Method"] = {
        "s": [{"type": "s.go::Server#Struct", "start_line": 0, "end_line": None}]}
    assert resolve(T, "s.Start", "s.go", "s.go::Server#Struct.Run#Method", "go", line=7) == \
        "s.go::Server#Struct.Start#Method"


def dogs_world(import_dog):
    imports = [{"source": "from models import Dog", "resolved": ["models.py"]}] if import_dog else []
    return [rec("main.py", "python", fn("main"), imports=imports),
            rec("models.py", "python", cls("Dog", None, fn("create", "Dog#Class.create#Method", typ="Method"))),
            rec("pets.py", "python", cls("Dog", None, fn("create", "Dog#Class.create#Method", typ="Method")))]


def test_imported_class_receiver():
    T = terrain2._call_tables(dogs_world(True))
    assert resolve(T, "Dog.create", "main.py", "main.py::main#Function", "python") == \
        "models.py::Dog#Class.create#Method"


def test_class_name_receiver_contested():
    T = terrain2._call_tables(dogs_world(False))
    out = []
    assert resolve(T, "Dog.create", "main.py", "main.py::main#Function", "python", out) is None
    assert out == ["models.py::Dog#Class.create#Method", "pets.py::Dog#Class.create#Method"]
    # One shared inherited member is appended once.
    T["class_bases"] = {"models.py::Dog#Class": ["base.py::Animal#Class"],
                        "pets.py::Dog#Class": ["base.py::Animal#Class"]}
    T["members"][("base.py::Animal#Class", "eat")] = "base.py::Animal#Class.eat#Method"
    out = []
    assert resolve(T, "Dog.eat", "main.py", "main.py::main#Function", "python", out) is None
    assert out == ["base.py::Animal#Class.eat#Method"]
    # A name the calling scope binds is a variable: the rung is skipped.
    out = []
    assert resolve(T, "Dog.create", "main.py", "main.py::main#Function", "python", out,
                   caller_locals={"Dog": []}.keys()) is None
    assert out == []


def test_class_name_receiver_unique_or_same_file():
    T = terrain2._call_tables(dogs_world(False))
    assert resolve(T, "Dog.create", "pets.py", "pets.py::<module>", "python") == "pets.py::Dog#Class.create#Method"
    del T["top_level_classes"]["Dog"][1]
    assert resolve(T, "Dog.create", "main.py", "main.py::main#Function", "python") == \
        "models.py::Dog#Class.create#Method"


def test_contested_hits_stand_aside_for_a_later_answer():
    # Rung 7 appends, then the module alias answers: the answer stands.
    recs = dogs_world(False)
    recs[0]["imports"] = [{"source": "import Dog", "resolved": ["util.py"]}]
    recs.append(rec("util.py", "python", fn("create")))
    T = terrain2._call_tables(recs)
    out = []
    assert resolve(T, "Dog.create", "main.py", "main.py::main#Function", "python", out) == "util.py::create#Function"
    assert out == ["models.py::Dog#Class.create#Method", "pets.py::Dog#Class.create#Method"]


def test_module_alias():
    recs = [rec("main.py", "python", fn("main"),
                imports=[{"source": "import utils", "resolved": ["pkg/utils.py"]},
                         {"source": "import pkg.mod", "resolved": ["pkg/mod.py"]},
                         {"source": "import os", "resolved": []}]),
            rec("pkg/utils.py", "python", fn("parse"), cls("Parser")),
            rec("pkg/mod.py", "python", fn("render")),
            rec("other.py", "python", fn("parse"), cls("Parser"))]
    T = terrain2._call_tables(recs)
    caller = "main.py::main#Function"
    assert resolve(T, "utils.parse", "main.py", caller, "python") == "pkg/utils.py::parse#Function"
    assert resolve(T, "utils.Parser", "main.py", caller, "python") == "pkg/utils.py::Parser#Class"
    assert resolve(T, "pkg.mod.render", "main.py", caller, "python") == "pkg/mod.py::render#Function"
    assert resolve(T, "os.path.join", "main.py", caller, "python") is None
    assert resolve(T, "utils.missing", "main.py", caller, "python") is None
    # Without the file's aliases the rung does not run.
    assert resolve(T, "utils.parse", "main.py", caller, "python", file_tables=False) is None


def test_dotted_callee_is_never_matched_by_its_last_segment():
    recs = [rec("a.py", "python", fn("main")), rec("b.py", "python", fn("save"))]
    T = terrain2._call_tables(recs)
    out = []
    assert resolve(T, "obj.save", "a.py", "a.py::main#Function", "python", out) is None
    assert out == []


def test_ids_from_an_undecodable_path_come_back_as_they_went_in():
    # A lone surrogate, as the host's os functions give an undecodable byte.
    mine, other = "x\udcff.py::helper#Function", "y.py::helper#Function"
    out = []
    assert terrain2.resolve_callee("helper", "z.py", "z.py::<module>", {mine: None, other: None},
                                   {"helper": [mine, other]}, {}, ambiguous_out=out, language="python") is None
    assert out == [mine, other]
    assert terrain2.resolve_callee("helper", "x\udcff.py", "x\udcff.py::<module>", {mine: None},
                                   {"helper": [mine]}, {}, language="python") == mine
