/*
 * Sorts languages, file paths and ids into families, so that matching by name stays among
 * languages that can share symbols. A path is resolved through its suffix and the language tables,
 * an id through the path in front of one of its "::", and the two filters at the end apply that to
 * candidate ids. An empty family stands for unknown and is let through.
 */
#include "terrain2/resolve/family.h"

#include "languages/languages.h"

namespace terrain2::resolve {

namespace {

using languages::Lang;

std::string_view family_of(Lang l) {
  switch (l) {
    case Lang::c:
    case Lang::cpp:
      return "c";
    case Lang::javascript:
    case Lang::typescript:
    case Lang::tsx:
      return "javascript";
    default:
      return languages::lang_name(l);
  }
}

}  // namespace

// The suffix is taken from the last path segment, dot included, and lowercased, so "src/A.CPP" is
// looked up as ".cpp". A leading dot is no suffix: ".bashrc" gives an empty family.
std::string_view path_family(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string suffix(name.substr(dot));
  for (char& c : suffix)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const Lang* l = languages::tables().extension_to_language.find(suffix);
  return l ? family_of(*l) : std::string_view();
}

std::string_view language_family(std::string_view language) {
  if (language.empty()) return {};
  for (Lang l : {Lang::python, Lang::javascript, Lang::typescript, Lang::tsx, Lang::go, Lang::rust, Lang::java,
                 Lang::c, Lang::cpp, Lang::ruby, Lang::csharp})
    if (languages::lang_name(l) == language) return family_of(l);
  return {};
}

std::string_view id_family(std::string_view id) {
  // A path may hold "::" itself: the first prefix with a known suffix is the file.
  for (std::size_t k = id.find("::"); k != std::string_view::npos; k = id.find("::", k + 1))
    if (const std::string_view f = path_family(id.substr(0, k)); !f.empty()) return f;
  return {};
}

bool in_family(std::string_view id, std::string_view family) {
  if (family.empty()) return true;
  const std::string_view f = id_family(id);
  return f.empty() || f == family;
}

FamilyCount count_in_family(const std::vector<std::string>& ids, std::string_view family, std::size_t stop_at) {
  FamilyCount out;
  for (const auto& id : ids) {
    if (!in_family(id, family)) continue;
    // Points into `ids`, so the result must not outlive the list. With a `stop_at` of 2, a count
    // of 2 means two or more.
    if (out.count++ == 0) out.first = &id;
    if (out.count >= stop_at) break;
  }
  return out;
}

}  // namespace terrain2::resolve
