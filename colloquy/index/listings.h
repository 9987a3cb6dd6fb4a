// The listings of the index: external calls, unresolved calls, the reasons
// of the unlisted files and the dependency listing's texts and target step.
// Notes pass through tool-name aliasing when `aliasing` is on.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "colloquy/index/code_index.h"

namespace colloquy::index {

inline constexpr std::size_t EXTERNAL_CALLS_MAX = 200;

// The fixed note on unresolved call rows, before aliasing.
extern const char* const kUnresolvedNote;
// kUnresolvedNote in the model's tool names.
std::string unresolved_note(bool aliasing);

// The external-call listing of a name, or of the whole repository (nullopt
// or empty).
Json list_external_calls(const CodeIndex& index, const std::optional<std::string>& name, bool aliasing);

// The unresolved-call listing: per-file summary, file or scope listing.
Json list_unresolved_calls(const CodeIndex& index, const std::optional<std::string>& name, bool aliasing);

// path -> reason text of the unindexed rows, later rows replacing earlier.
Json unlisted_reasons(const Json& unindexed);

// The unlisted-file listing: the "unlisted_files" and "excluded_dirs" keys,
// when there are such, hold null in their places for the host's own lists;
// the reasons are read from `unindexed` only when there are unlisted files.
Json unlisted_answer(bool unlisted, bool excluded, const Json& unindexed, bool aliasing);

// The fixed texts of the unlisted-file and dependency listings.
extern const char* const kNothingUnlisted;
extern const char* const kExcludedNote;
extern const char* const kUnlistedNote;
extern const char* const kNoThirdParty;
extern const char* const kNoThirdPartyForTarget;
extern const char* const kSeeUnlisted;

// The first step of a dependency listing of one target: the answer itself
// (a no-match error or an ambiguity record), or the resolved row with the
// target's file and the scopes of `external_calls` it covers.
struct DependencyTarget {
  Json answer;  // set: return it as it is
  Json target;
  std::string file_path;
  std::vector<std::string> scopes;  // keys of external_calls, in scope order
};
DependencyTarget dependency_target(const CodeIndex& index, const std::string& name);

}  // namespace colloquy::index
