/*
 * Maps language names to the tree-sitter grammars linked into the program and parses source with
 * them. One constant table pairs each name with its grammar function; the name list and the lookup
 * both walk it, so they cannot disagree. Parsing does the lookup first and raises ValueError
 * before any source reaches the core parser.
 */
#include "platform/langpack/grammars.h"

#include "core/errors.h"

extern "C" {
const TSLanguage* tree_sitter_python();
const TSLanguage* tree_sitter_javascript();
const TSLanguage* tree_sitter_typescript();
const TSLanguage* tree_sitter_tsx();
const TSLanguage* tree_sitter_go();
const TSLanguage* tree_sitter_rust();
const TSLanguage* tree_sitter_java();
const TSLanguage* tree_sitter_c();
const TSLanguage* tree_sitter_cpp();
const TSLanguage* tree_sitter_ruby();
const TSLanguage* tree_sitter_c_sharp();
const TSLanguage* tree_sitter_css();
const TSLanguage* tree_sitter_html();
}

namespace langpack {

namespace {
struct Entry {
  const char* name;
  const TSLanguage* (*fn)();
};
// The name need not match the symbol: "csharp" selects tree_sitter_c_sharp. A new language needs a
// declaration above and an entry here.
constexpr Entry kGrammars[] = {
    {"python", tree_sitter_python}, {"javascript", tree_sitter_javascript},
    {"typescript", tree_sitter_typescript}, {"tsx", tree_sitter_tsx},
    {"go", tree_sitter_go}, {"rust", tree_sitter_rust},
    {"java", tree_sitter_java}, {"c", tree_sitter_c},
    {"cpp", tree_sitter_cpp}, {"ruby", tree_sitter_ruby},
    {"csharp", tree_sitter_c_sharp}, {"css", tree_sitter_css},
    {"html", tree_sitter_html},
};
}  // namespace

const std::vector<std::string>& grammar_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    for (const auto& e : kGrammars) v.emplace_back(e.name);
    return v;
  }();
  return names;
}

// Matches exactly and case-sensitively, so "Python" gives nullptr.
const TSLanguage* grammar(std::string_view name) {
  for (const auto& e : kGrammars)
    if (name == e.name) return e.fn();
  return nullptr;
}

core::ts::TreePtr parse(std::string_view name, std::string source) {
  const TSLanguage* g = grammar(name);
  if (!g) throw core::ValueError("no grammar for language '" + std::string(name) + "'");
  return core::ts::parse(g, std::move(source), std::string(name));
}

}  // namespace langpack
