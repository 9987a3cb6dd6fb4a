/*
 * Reads one import statement's text with string cuts and regular expressions and returns the names
 * it binds, without a syntax tree. import_bindings_parser maps the tag in a language's table row
 * to one of the three parsers, and the JavaScript one hands brace lists on to parse_js_brace. A
 * form that no branch recognises gives empty bindings, not an error. The parsers work on views
 * into the source and copy names into strings only for the result.
 */
#include "terrain2/filepass/import_bindings.h"

#include "core/regex.h"
#include "core/text.h"
#include "languages/languages.h"
#include "terrain2/filepass/layer.h"

namespace terrain2::filepass {

namespace {

namespace text = core::text;

// Splits at the first `sep`. An absent separator and one with nothing after it both leave the
// second part empty, so callers test that part alone.
std::pair<std::string_view, std::string_view> cut(std::string_view s, std::string_view sep) {
  const std::size_t at = s.find(sep);
  if (at == std::string_view::npos) return {s, {}};
  return {s.substr(0, at), s.substr(at + sep.size())};
}

const core::Regex& js_word() {
  static const core::Regex re(R"([\w$]+)");
  return re;
}
bool is_js_word(std::string_view s) {
  core::Match m;
  return js_word().fullmatch(s, m);
}

}  // namespace

core::Json ImportBindings::to_json() const {
  core::Json pairs = core::Json::array();
  for (const auto& [local, imported] : names) pairs.push_back(core::make_tuple(core::Json::array({local, imported})));
  core::Json out = core::Json::object();
  out["alias"] = alias ? core::Json(*alias) : core::Json(nullptr);
  out["names"] = std::move(pairs);
  return out;
}

// `import a.b as c` gives alias "c" and `import a.b` gives "a.b". A comma list such as `import a,
// b` has no single alias, fails the `from` test below and binds nothing.
ImportBindings parse_python_import(std::string_view s) {
  ImportBindings b;
  if (text::starts_with(s, "import ") && s.find(',') == std::string_view::npos) {
    auto [before, after] = cut(s.substr(7), " as ");
    b.alias = std::string(text::strip(after.empty() ? before : after));
    return b;
  }
  const std::size_t imp = s.find(" import ");
  if (!text::starts_with(s, "from ") || imp == std::string_view::npos) return b;
  std::string_view names = text::strip_chars(text::strip(s.substr(imp + 8)), "()");
  // A star import names nothing in its text, so no binding can be listed.
  if (names.find('*') != std::string_view::npos) return b;
  for (std::string_view piece : text::split(names, ",")) {
    auto [name, as] = cut(text::strip(piece), " as ");
    name = text::strip(name);
    as = text::strip(as);
    // `from m import (a, b as c,)` gives (a, a) and (c, b); the trailing comma leaves an empty
    // piece, dropped here.
    if (!name.empty()) b.names.emplace_back(std::string(as.empty() ? name : as), std::string(name));
  }
  return b;
}

std::vector<std::pair<std::string, std::string>> parse_js_brace(std::string_view brace) {
  static const core::Regex as_re(R"(([\w$]+)\s+as\s+([\w$]+)$)");
  static const core::Regex colon_re(R"(([\w$]+)\s*:\s*([\w$]+)$)");
  std::vector<std::pair<std::string, std::string>> out;
  std::string_view inner = text::rstrip_chars(text::lstrip_chars(text::strip(brace), "{"), "}");
  core::Match m;
  for (std::string_view piece : text::split(inner, ",")) {
    piece = text::strip(piece);
    if (piece.empty()) continue;
    // Group 1 is the imported name and group 2 the local one in both the `a as b` and the `a: b`
    // form, hence the swap: either gives (b, a). A piece of another shape, such as `a = 1`, is
    // skipped.
    if (as_re.match(piece, m) || colon_re.match(piece, m)) {
      out.emplace_back(std::string(m.group(2)), std::string(m.group(1)));
    } else if (is_js_word(piece)) {
      out.emplace_back(std::string(piece), std::string(piece));
    }
  }
  return out;
}

ImportBindings parse_js_import(std::string_view source) {
  static const core::Regex require_re(R"((?:(?:const|let|var)\s+)?(.+?)\s*=\s*require\s*\()");
  static const core::Regex namespace_re(R"(\*\s+as\s+([\w$]+))");
  static const core::Regex brace_re(R"(\{([^}]*)\})");
  ImportBindings b;
  const std::string_view s = text::strip(text::rstrip_chars(text::strip(source), ";"));
  core::Match m;
  // The require form is tried first because it need not start with "import ". `const { a: b } =
  // require("m")` gives the pair (b, a), and `const m = require("m")` the alias "m".
  if (require_re.match(s, m)) {
    const std::string_view left = text::strip(m.group(1));
    if (text::starts_with(left, "{")) {
      b.names = parse_js_brace(left);
    } else if (is_js_word(left)) {
      b.alias = std::string(left);
    }
    return b;
  }
  if (!text::starts_with(s, "import ")) return b;
  const std::string_view clause = text::strip(cut(s.substr(7), " from ").first);
  if (namespace_re.search(clause, m)) b.alias = std::string(m.group(1));
  if (brace_re.search(clause, m)) {
    // Group 1 excludes the braces, so they are put back for parse_js_brace. The pairs it returns
    // own their text and outlive this local string.
    std::string brace(1, '{');
    brace.append(m.group(1)).push_back('}');
    b.names = parse_js_brace(brace);
  }
  // The default import: the clause up to its brace list or first comma.
  const std::string_view head = text::strip(cut(cut(clause, "{").first, ",").first);
  // `d, { a as b }` gives alias "d" beside the pair (b, a). The word test rejects the quoted path
  // of a bare `import "m"`. A default name replaces a namespace alias set above, as there is one
  // alias slot.
  if (!head.empty() && head.front() != '*' && is_js_word(head)) b.alias = std::string(head);
  return b;
}

// Only a module declaration binds here: `pub(crate) mod m;` gives alias "m", while a `use`
// statement gives empty bindings.
ImportBindings parse_rust_import(std::string_view source) {
  static const core::Regex mod_re(R"(\s*(?:pub(?:\([^)]*\))?\s+)?mod\s+(\w+)\s*;?\s*$)");
  ImportBindings b;
  core::Match m;
  if (mod_re.match(source, m)) b.alias = std::string(m.group(1));
  return b;
}

ImportBindingsParser import_bindings_parser(std::string_view language) {
  const languages::ImportRow* row = languages::tables().import_config.find(language);
  if (!row || !row->bindings) return nullptr;
  const std::string& tag = *row->bindings;
  if (tag == "python") return &parse_python_import;
  if (tag == "js") return &parse_js_import;
  if (tag == "rust") return &parse_rust_import;
  // An unknown tag ends like a missing one, so a new parser also needs its tag listed above.
  return nullptr;
}

}  // namespace terrain2::filepass
