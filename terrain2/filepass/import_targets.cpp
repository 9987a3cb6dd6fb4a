/*
 * Extracts the module or path references from one import statement's text. parse_import_targets
 * looks up the language's table row and passes the text to the helper for its strategy, which
 * appends to a shared output vector. The helpers narrow a view of the source step by step and copy
 * out what remains, so an unrecognised statement may leave the vector empty. Nothing here checks
 * whether a target exists.
 */
#include "terrain2/filepass/import_targets.h"

#include "core/regex.h"
#include "core/text.h"
#include "languages/languages.h"
#include "terrain2/filepass/layer.h"

namespace terrain2::filepass {

namespace {

namespace text = core::text;

// The text before the first `sep` (all of it when absent) and, when `sep`
// occurs, what follows it.
std::pair<std::string_view, std::string_view> cut(std::string_view s, std::string_view sep) {
  const std::size_t at = s.find(sep);
  if (at == std::string_view::npos) return {s, {}};
  return {s.substr(0, at), s.substr(at + sep.size())};
}

// An empty string does not count as dots, so a missing module part never takes the sibling branch.
bool all_dots(std::string_view s) {
  return !s.empty() && s.find_first_not_of('.') == std::string_view::npos;
}

// `from .pkg import a` gives only ".pkg", whereas `from .. import a, b as c` gives "..a" and
// "..b", since there the names themselves are the modules. `import a.b as x, c` gives "a.b" and
// "c".
void python_targets(std::string_view s, std::vector<std::string>& out) {
  if (text::starts_with(s, "from ")) {
    auto [module_part, names] = cut(s.substr(5), " import ");
    module_part = text::strip(module_part);
    if (all_dots(module_part) && !names.empty()) {
      // from . import a, b as c: each name is a sibling module.
      names = text::strip_chars(text::strip(names), "()");
      for (std::string_view piece : text::split(names, ",")) {
        piece = text::strip(cut(piece, " as ").first);
        if (!piece.empty()) out.push_back(std::string(module_part) + std::string(piece));
      }
      return;
    }
    if (!module_part.empty()) out.emplace_back(module_part);
    return;
  }
  if (text::starts_with(s, "import ")) {
    for (std::string_view piece : text::split(s.substr(7), ",")) {
      piece = text::strip(cut(piece, " as ").first);
      if (!piece.empty()) out.emplace_back(piece);
    }
  }
}

// Dereferences the row's pattern unchecked; the caller must make sure there is one. Group 1 of a
// match is the target.
void quoted_targets(std::string_view s, const languages::ImportRow& row, std::vector<std::string>& out) {
  const core::Regex& re = *row.pattern_re;
  if (row.all) {
    re.for_each(s, [&](const core::Match& m) {
      out.emplace_back(m.group(1));
      return true;
    });
    return;
  }
  core::Match m;
  if (re.search(s, m)) out.emplace_back(m.group(1));
}

void path_targets(std::string_view s, const languages::ImportRow& row, std::vector<std::string>& out) {
  // Each prefix is tried once, in row order, on what the earlier ones left. With prefixes "a " and
  // "b ", the text "a b x" becomes "x" but "b a x" becomes "a x".
  for (const auto& p : row.prefixes)
    if (text::starts_with(s, p)) s.remove_prefix(p.size());
  s = text::strip(text::rstrip_chars(s, row.suffix));
  // For `X = A.B` the target is the right-hand side, "A.B"; the alias on the left is dropped.
  if (row.alias_eq) {
    const std::size_t eq = s.find(" = ");
    if (eq != std::string_view::npos) s = text::strip(s.substr(eq + 3));
  }
  if (!s.empty()) out.emplace_back(s);
}

// Has no leading white-space allowance, as rust_targets strips the text before matching.
const core::Regex& rust_mod_decl() {
  static const core::Regex re(R"((?:pub(?:\([^)]*\))?\s+)?mod\s+(\w+)\s*;?\s*$)");
  return re;
}
const core::Regex& rust_final_group() {
  static const core::Regex re(R"(::\{[^}]*\}$)");
  return re;
}
const core::Regex& rust_as() {
  static const core::Regex re(R"(\s+as\s+)");
  return re;
}

void rust_targets(std::string_view s, std::vector<std::string>& out) {
  s = text::strip(s);
  core::Match m;
  if (rust_mod_decl().match(s, m)) {
    out.emplace_back(m.group(1));
    return;
  }
  if (text::starts_with(s, "pub ")) s.remove_prefix(4);
  if (text::starts_with(s, "use ")) s.remove_prefix(4);
  s = text::strip(text::rstrip_chars(s, ";"));
  // The brace group goes before the ` as ` search: in `a::{b as c}` the alias sits inside the
  // braces, and cutting there first would leave "a::{b" instead of "a".
  std::string t = rust_final_group().sub(s, "");
  if (rust_as().search(t, m)) t.resize(m.start());
  // `pub use a::b::*;` has become "a::b::*" by now and ends as "a::b".
  if (text::ends_with(t, "::*")) t.resize(t.size() - 3);
  if (!t.empty()) out.push_back(std::move(t));
}

}  // namespace

std::vector<std::string> parse_import_targets(std::string_view source, std::string_view language) {
  std::vector<std::string> out;
  const languages::ImportRow* row = languages::tables().import_config.find(language);
  if (!row) return out;
  if (row->strategy == "python") {
    python_targets(source, out);
  } else if (row->strategy == "quoted") {
    // A quoted row without a pattern yields no targets; this test is what lets quoted_targets
    // dereference it.
    if (row->pattern_re) quoted_targets(source, *row, out);
  } else if (row->strategy == "path") {
    path_targets(source, *row, out);
  } else if (row->strategy == "rust_use") {
    rust_targets(source, out);
  }
  return out;
}

}  // namespace terrain2::filepass
