// Where an edit may land: the root-confinement test of every write and the
// resolution of the path the model names to one file of the project.
// Paths are file-system bytes (as the host's os.fsencode gives them).
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace editor {

// Whether `path` is `root` or lies below it, both in canonical form (links
// resolved), so a link inside the root that points out of it is outside, and
// a sibling whose name merely begins with the root's name is outside too.
bool within_root(std::string_view root, std::string_view path);

// The outcome of resolve_target: the absolute path to act on, or a refusal.
struct Target {
  std::string path;                     // set when error is empty
  std::string error;                    // the refusal message
  std::vector<std::string> candidates;  // only for an ambiguous name: its first matches
};

// The path the model wrote as one absolute path: a known path (the map's,
// root-relative or absolute) that it equals or ends with at a "/", compared
// case- and separator-insensitively; else the path joined onto the root,
// refused when that lies outside it. Creates, reads and writes nothing.
Target resolve_target(std::string_view root, std::string_view path_str, const std::vector<std::string>& known_paths);

// Size of the candidate list of an ambiguous name.
inline constexpr std::size_t kMaxCandidates = 8;

}  // namespace editor
