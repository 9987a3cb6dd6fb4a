/*
 * Maps a path written by the model to one absolute path, or to a refusal message. resolve_target
 * folds that name and each known path with match_form and compares them through matches. One hit
 * is used directly, and several give a refusal that lists candidates. With no hit the name is
 * joined onto the root and has to pass within_root.
 */
#include "editor/locate.h"

#include <algorithm>

#include "core/paths.h"
#include "core/text.h"
#include "core/unicode.h"

namespace editor {

namespace paths = core::paths;
namespace tx = core::text;

namespace {

// Case- and separator-insensitive: backslashes as "/", then the host's full
// lower-casing of the decoded name (undecodable bytes stay distinct).
std::string match_form(std::string_view path) {
  std::string s(path);
  std::replace(s.begin(), s.end(), '\\', '/');
  return tx::lower_full(tx::is_valid_utf8(s) ? s : tx::fsdecode(s));
}

bool matches(const std::string& form, const std::string& needle) {
  // The size test keeps the index from wrapping below zero. Needle "b.cpp" matches "src/b.cpp",
  // where index 9 - 5 - 1 = 3 holds the slash, but not "src/ab.cpp", where index 4 holds "a".
  return form == needle ||
         (form.size() > needle.size() && tx::ends_with(form, needle) && form[form.size() - needle.size() - 1] == '/');
}

Target refusal(std::string message) {
  Target t;
  t.error = std::move(message);
  return t;
}

}  // namespace

bool within_root(std::string_view root, std::string_view path) {
  const std::string r = paths::realpath(root), p = paths::realpath(path);
  if (p == r) return true;
  // The file-system root holds every absolute path.
  const std::string prefix = r.back() == '/' ? r : r + '/';
  return p.starts_with(prefix);
}

Target resolve_target(std::string_view root, std::string_view path_str, const std::vector<std::string>& known_paths) {
  const std::string needle = match_form(path_str);
  std::vector<const std::string*> hits;
  for (const std::string& known : known_paths)
    if (matches(match_form(known), needle)) hits.push_back(&known);

  if (hits.size() == 1) {
    Target t;
    t.path = paths::abspath(paths::join(root, *hits.front()));
    return t;
  }
  std::string quoted(1, '\'');
  quoted.append(path_str).push_back('\'');
  if (hits.size() > 1) {
    Target t = refusal(quoted + " matches " + std::to_string(hits.size()) + " files -- be more specific");
    // The message gives the full number of matches while the list stops at kMaxCandidates, so 12
    // hits report 12 but carry 8 names.
    for (std::size_t i = 0; i < hits.size() && i < kMaxCandidates; ++i) t.candidates.push_back(*hits[i]);
    return t;
  }
  // Joins the name as written, not its folded form, so a new file keeps the case the model gave
  // it.
  const std::string candidate = paths::join(root, path_str);
  if (!within_root(root, candidate)) return refusal(quoted + " is outside the project root -- edits are confined to it");
  Target t;
  t.path = paths::abspath(candidate);
  return t;
}

}  // namespace editor
