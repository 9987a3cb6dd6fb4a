// The per-project state directory and note store.
//
// Layout: <state>/orvane/projects/<name>-<key>/, where <state> is
// $XDG_STATE_HOME when absolute, else ~/.local/state; <name> is the final
// component of the canonical root (links resolved) with other characters
// than letters, digits, ".", "_" and "-" as "_"; <key> is the first 16 hex
// digits of the SHA-1 of the canonical root. Notes lie in its notes/ folder,
// one JSON file per slug; the memory index is derived from them when read.
// Directories are made 0700 and files 0600. Paths are file-system bytes;
// note texts are UTF-8.
#pragma once
#include <array>
#include <string>
#include <string_view>

#include "core/json.h"

namespace memory {

inline constexpr std::array<std::string_view, 5> kTypes = {"convention", "gotcha", "decision", "finding",
                                                           "preference"};
// Characters a slug keeps at most.
inline constexpr std::size_t kSlugCap = 64;
// Characters of a description on its index line.
inline constexpr std::size_t kIndexDescriptionCap = 200;

// The state home from the environment (read with the host's lock held: the
// environment is shared with its threads).
std::string state_home();

// The project's state directory below `state`, for any spelling of `root`.
std::string project_dir(std::string_view state, std::string_view root);
// Creates `dir` and its missing parents owner-only; OSError when something
// other than a directory stands there.
void ensure_dir(const std::string& dir);

// The file-name form of a note's name: lower-case ASCII letters, digits and
// single "-" between them, capped; "" when the name has none of them.
std::string slug(std::string_view name);

// The note operations on a project directory. Answers are records; a
// refusal or a failed file operation is {"error": text}.
core::Json remember(const std::string& dir, std::string_view name, std::string_view description,
                    std::string_view body, std::string_view type);
core::Json recall(const std::string& dir, std::string_view name);
core::Json forget(const std::string& dir, std::string_view name);
// One line per readable note, in slug order: "- <slug> (<type>): <description>"
// (white space folded, capped; no ": " when it is empty); "" when there is none.
std::string load_index(const std::string& dir);

}  // namespace memory
