// terrain2: the analyzer module. Loading binds the module description, the
// language pack's parser names, the shared language tables (the same
// objects as in `languages`), two pinmark string functions, the big-stack
// decorator, the caps and patterns, then the analyzer's functions.
#include <pybind11/pybind11.h>

#include "core/py/bridge.h"
#include "core/py/own.h"
#include "terrain2/bind/bindings.h"
#include "terrain2/constants.h"

namespace py = pybind11;

namespace {

// Becomes the module's __doc__, so help() shows it as written, line breaks included. The raw
// string with its own delimiter lets the text hold quotes and parentheses without escapes.
const char* kDoc = R"doc(terrain v2 -- a "compiler for LLMs": parse source with tree-sitter and
emit a compact, English-rich MAP of the codebase. Fully self-contained;
supersedes terrain.

The map is what a model navigates by. Names, containment, declarations and
cross-file relationships are resolved once, at build time. Every call site is
stored exactly once: resolved calls in "edges", the others with the scope that
makes them, each with its raw argument expressions, capped. Data lives in two
top-level tables keyed by scope id: "defs" (each name's ordered bindings with
line, right-hand side and kind) and "flow" (control-flow lines with line, text
and indent). The structure tree stays pure declaration. Verbatim function
bodies, literal value tables and recursive call expansion are not part of the
map. The split: the map for triage, source for truth.

What one run produces (a single JSON file):
  root         the absolute directory every id is relative to (POSIX separators)
  files[]      per file: structure (the nested containment tree with per-node
               metadata and exact line spans), imports (each with its
               "resolved" in-repo files when unambiguous), line_count
  edges[]      caller, callee and sites. Resolution is conservative: a call
               becomes an edge only when the same file, the file's own import
               binding or a unique definition proves the target. Other calls
               go to the top-level external-calls table, as external or with
               kind "unresolved", a "supposed" id, a "reason" (opaque_receiver,
               untyped_local, name_collision, linkage_refused) and
               "candidates". Dynamic dispatch is a separate tier, built later
               by the agent's CodeIndex.
  third_party  the unresolved imports and the most-used external libraries

Output is compact JSON by default (--pretty for humans).

Usage: terrain2 <file-or-directory> [--out out.json]
)doc";

// Tables re-exported from `languages` (all but KWARG_SEPARATORS).
const char* kTables[] = {
    "EXTENSION_TO_LANGUAGE", "CALL_NODE_TYPES", "CONSTRUCTOR_CALL_NODE_TYPES", "ARGUMENT_CONTAINER_TYPES",
    "CALL_BODY_CONTAINER_TYPES", "IMPLICIT_THIS_LANGS", "SHARED_NAMESPACE_LANGS", "PARAM_DEFAULT_NODES",
    "CALLEE_OPAQUE_TYPES", "DEFAULT_SKIP_DIRS", "ASSIGNMENT_NODE_TYPES", "AUGMENTED_ASSIGN_NODE_TYPES",
    "_FUNCTIONISH_RHS", "_RHS_KIND", "_RHS_UNWRAP_TYPES", "_RHS_FIRST_CHILD_TYPES", "_ASSIGN_TARGET_FIELDS",
    "_ASSIGN_VALUE_FIELDS", "_UNPACK_TARGET_TYPES", "_UNPACK_LEAF_TYPES", "_UNPACK_VALUE_FIELD",
    "FLOW_FULL_NODE_TYPES", "FLOW_HEADER_NODE_TYPES", "_JS_FN_TYPES", "_JS_CLASS_TYPES", "_JS_PATTERN_TYPES",
    "MENTION_CONFIG", "_REQUIRE_LANGS", "_STATEMENT_IMPORT_NODES", "_CALL_IMPORT_CONFIG", "COMMENT_NODE_TYPES",
    "BASE_NAMED_CHILDREN_FIELDS", "BASE_TEXT_FIELDS", "BASE_CLAUSE_CHILD_TYPES", "BASE_CLAUSE_KEYWORDS",
    "BASE_LIST_SPLIT_CHILD_TYPES", "BASE_LIST_SPLIT_TOKENS", "BASE_MIXIN_SHAPES", "FIELD_NODE_SUBSTRINGS",
    "FIELD_NODE_EXACT", "SYNTH_TYPE_NODES", "GO_TYPE_KINDS", "RECORD_TYPE_NODES", "MACRO_NODES",
    "TYPE_ALIAS_NODES", "RECEIVER_METHOD_NODES", "GO_EMBED_SHAPES", "SYNTH_FN_NODES", "SYNTH_CTOR_NODES",
    "_NAMESPACE_DECL_TYPES", "CPP_TYPE_KINDS", "CPP_TRANSPARENT_WRAPPERS", "SELF_MEMBER_CONFIG", "_CPP_ONLY_RE",
    "IMPORT_CONFIG",
};

}  // namespace

// Runs when Python first loads the extension, and the name given here must match the one it is
// imported by. Any Python exception raised along the way makes the import fail, so the steps that
// depend on other modules stand ahead of the binding calls.
PYBIND11_MODULE(terrain2, m) {
  core::py::register_errors();
  m.doc() = kDoc;

  // A missing dependency or name fails the import here, before anything of
  // the analyzer is bound.
  py::module_ pack = py::module_::import("langpack");
  // These attributes are references to the pack's own objects, not wrappers. Replacing get_parser
  // in langpack later does not change the name bound here.
  m.attr("get_parser") = pack.attr("get_parser");
  m.attr("process") = pack.attr("process");
  m.attr("ProcessConfig") = pack.attr("ProcessConfig");
  py::module_ languages = py::module_::import("languages");
  // Both modules share one object per table: changing a table in place shows in both, while
  // assigning a new one to either name leaves the other module with the old. A name in kTables
  // that languages lacks raises AttributeError and stops the import.
  for (const char* name : kTables) m.attr(name) = languages.attr(name);
  py::module_ pinmark = py::module_::import("pinmark");
  m.attr("_css_shaped") = pinmark.attr("_css_shaped");
  m.attr("_string_content") = pinmark.attr("_string_content");
  m.attr("on_deep_call") = py::module_::import("deepcall").attr("on_deep_call");

  // The entries are picked by index, so a further kind added to the C++ array would not appear in
  // Python until it is listed here as well.
  m.attr("FUNCTION_KINDS") = py::make_tuple(std::string(terrain2::FUNCTION_KINDS[0]), std::string(terrain2::FUNCTION_KINDS[1]));
  // The caps are copied into Python integers at load. Assigning another value to this attribute
  // does not change the C++ constant, which is what per_scope_facts cuts flow lines by.
  m.attr("BODY_MAX_PER_SCOPE") = terrain2::BODY_MAX_PER_SCOPE;
  m.attr("MAX_ANALYZED_LINE") = terrain2::MAX_ANALYZED_LINE;
  m.attr("DOC_MAX_CHARS") = terrain2::DOC_MAX_CHARS;
  m.attr("DECORATOR_MAX_CHARS") = terrain2::DECORATOR_MAX_CHARS;
  m.attr("ARG_MAX_CHARS") = terrain2::ARG_MAX_CHARS;
  m.attr("ARGS_MAX_CHARS") = terrain2::ARGS_MAX_CHARS;
  m.attr("FIELD_MAX_CHARS") = terrain2::FIELD_MAX_CHARS;
  m.attr("FIELDS_MAX_COUNT") = terrain2::FIELDS_MAX_COUNT;
  m.attr("CALLS_MAX_PER_SCOPE") = terrain2::CALLS_MAX_PER_SCOPE;
  m.attr("THIRD_PARTY_IMPORTS_MAX") = terrain2::THIRD_PARTY_IMPORTS_MAX;
  m.attr("THIRD_PARTY_LIBS_MAX") = terrain2::THIRD_PARTY_LIBS_MAX;
  m.attr("UNRESOLVED_IMPORTS_MAX") = terrain2::UNRESOLVED_IMPORTS_MAX;
  m.attr("OTHER_FILES_MAX") = terrain2::OTHER_FILES_MAX;
  m.attr("SKIPPED_DIRS_MAX") = terrain2::SKIPPED_DIRS_MAX;

  // Built as a real Python set so that callers can test a language name with "in". The two sets
  // overlap but differ: cpp is in both, while c is only in the second.
  py::set overload;
  for (const char* l : {"java", "cpp", "csharp"}) overload.add(py::str(l));
  m.attr("UID_OVERLOAD_LANGS") = overload;
  py::set cohort;
  for (const char* l : {"rust", "c", "cpp", "ruby"}) cohort.add(py::str(l));
  m.attr("_COHORT_LANGS") = cohort;
  // Maps each Ruby accessor call to the access it generates: attr_accessor defines a reader and a
  // writer, so it gets ("r", "w"), while the other two get one-element tuples, not plain strings.
  py::dict accessors;
  accessors["attr_accessor"] = py::make_tuple("r", "w");
  accessors["attr_reader"] = py::make_tuple("r");
  accessors["attr_writer"] = py::make_tuple("w");
  m.attr("_RUBY_ACCESSOR_CALLS") = accessors;
  // Collected in a list first because a tuple cannot grow; the conversion keeps the order of the
  // candidates.
  py::list exts;
  for (const auto& e : terrain2::IMPORT_EXT_CANDIDATES()) exts.append(e);
  m.attr("_IMPORT_EXT_CANDIDATES") = py::tuple(exts);
  // A bare object() equals nothing but itself, so an identity test against it can tell an absent
  // value from a stored None. Each load of the module makes a new one.
  m.attr("_MISSING") = py::module_::import("builtins").attr("object")();

  // DOTALL lets "." match line breaks too, so the style block pattern can span several lines. The
  // flag is read from re and cast to a plain int for compile_pattern; the other patterns below are
  // compiled without it.
  const int dotall = py::module_::import("re").attr("DOTALL").cast<int>();
  m.attr("_STYLE_BLOCK_RE") = core::py::compile_pattern(std::string(terrain2::STYLE_BLOCK_PATTERN), dotall);
  m.attr("_JS_MARKERS_RE") = core::py::compile_pattern(std::string(terrain2::JS_MARKERS_PATTERN));
  m.attr("_UID_TAG_RE") = core::py::compile_pattern(std::string(terrain2::UID_TAG_PATTERN));
  m.attr("_RUST_LOCAL_USE") = core::py::compile_pattern(std::string(terrain2::RUST_LOCAL_USE_PATTERN));
  py::list ctor;
  // Compiled one by one and kept as a tuple in the order of the C++ array, so position n in Python
  // is pattern n there.
  for (auto p : terrain2::CTOR_RHS_PATTERNS) ctor.append(core::py::compile_pattern(std::string(p)));
  m.attr("_CTOR_RHS_RES") = py::tuple(ctor);
  m.attr("_IDENT_TOKEN_RE") = core::py::compile_pattern(std::string(terrain2::IDENT_TOKEN_PATTERN));

  // The functions are bound after every table, cap and pattern is in place. A new group of
  // bindings belongs among these calls, ahead of the closing step that takes note of the module's
  // own functions.
  terrain2::bind::bind_extract(m);
  terrain2::bind::bind_declarations(m);
  terrain2::bind::bind_structure(m);
  terrain2::bind::bind_filepass(m);
  terrain2::bind::bind_resolve(m);
  terrain2::bind::bind_assemble(m);
  terrain2::bind::bind_incremental(m);
  // A sibling that finds one of these unreplaced runs its C++ directly.
  core::py::note_own_functions(m);
}
