// The project regex search: one pattern over the real text of the listed
// files, each hit with its enclosing symbol and its context lines.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "colloquy/index/code_index.h"
#include "core/json.h"

namespace colloquy::index {

inline constexpr std::size_t GREP_MAX_MATCHES = 1000;
// The scan's default budget in seconds (the module's GREP_TIME_LIMIT_S).
inline constexpr int GREP_TIME_LIMIT_S = 30;
// Backtracking budget of one match of a model-written pattern.
inline constexpr std::uint32_t kGrepMatchLimit = 5000000;
inline constexpr std::uint32_t kGrepDepthLimit = 100000;

struct GrepRequest {
  std::string root;                          // the project root
  std::vector<std::string> search_paths;     // root-relative, in search order
  std::string pattern;
  std::optional<std::string> path_filter;    // a plain substring of the path
  std::int64_t context = 0;                  // already clamped to 0..25
  bool multiline = false;
  double time_limit_s = GREP_TIME_LIMIT_S;   // the scan's budget
};

// The search of one compilable pattern: the GrepResult map. Raises
// core::RegexCompileError when the pattern does not compile.
Json grep_search(const CodeIndex& index, const GrepRequest& request);

// The whole operation: a pattern that does not compile is repaired (its
// unbalanced brackets escaped, else searched as literal text).
Json grep(const CodeIndex& index, GrepRequest request);

// The files one search reads, each once: the analyzed files, then the
// markup files, then every project file (given only for a map without
// analyzed files); of the last two only those no component of whose path,
// lower-cased, is one of the skipped names.
std::vector<std::string> search_paths(const std::vector<std::string>& analyzed,
                                      const std::vector<std::string>& markup, const std::vector<std::string>& project,
                                      const std::vector<std::string>& skipped_names);

// The context argument: ints as they are, reals truncated, booleans 0/1,
// decimal text parsed; anything else 0; then clamped to 0..25.
std::int64_t clamp_context(std::int64_t value);

}  // namespace colloquy::index
