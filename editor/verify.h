// The per-write syntax verdict: the host's compile check for Python files,
// grammar error search for every other language the tables know, and the web
// fragments embedded in a Python file's string literals. Edits are judged by
// the delta rule: only a kind of error whose count rose is the edit's own.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/tree.h"

namespace editor {

inline constexpr std::string_view kUnexpected = "unexpected syntax";
inline constexpr std::string_view kMissing = "missing bracket/token";

// An error node: type "ERROR" or the missing flag.
bool is_error_node(TSNode n);
// "missing bracket/token" for a missing node, else "unexpected syntax".
std::string_view error_kind(TSNode n);

// The first error node of the subtree at n in pre-order, clean subtrees
// skipped; a null node when there is none. Iterative: any depth.
TSNode first_error_node(TSNode n);
// Every error node of the subtree at n, appended in pre-order; the search
// enters neither clean subtrees nor error nodes.
void all_error_nodes(TSNode n, std::vector<TSNode>& out);

// The first error of a text: its 1-based line and kind.
struct FirstError {
  std::int64_t line;
  std::string what;
};

// Counts per key with the first line of each key, both in order of first
// occurrence.
template <class Key>
struct ErrorCounts {
  std::vector<std::pair<Key, std::int64_t>> counts;
  std::vector<std::pair<Key, std::int64_t>> sample;

  std::int64_t count(const Key& key) const {
    for (const auto& [k, n] : counts)
      if (k == key) return n;
    return 0;
  }
  std::int64_t line(const Key& key) const {
    for (const auto& [k, n] : sample)
      if (k == key) return n;
    return 0;
  }
  void add(const Key& key, std::int64_t line);
};

using KindCounts = ErrorCounts<std::string>;
// Keyed by (grammar language, kind).
using WebCounts = ErrorCounts<std::pair<std::string, std::string>>;

// The parse of text with the named grammar, or nullptr when the grammar is
// unknown or the parse fails (such a text counts as clean).
core::ts::TreePtr parse_or_null(std::string_view language, std::string_view text);

std::optional<FirstError> treesitter_error(std::string_view language, std::string_view text);
KindCounts treesitter_error_counts(std::string_view language, std::string_view text);
// Broken embedded web regions of a Python text, each counted by its first error.
WebCounts web_error_counts(std::string_view text);

// The host's compile check of a Python text named path: nullopt when it
// compiles, else the error's message and line ("None" when it has none).
struct CompileError {
  std::string message;
  std::string line;
};
using CompileCheck =
    std::function<std::optional<CompileError>(const std::string& text, const std::string& path)>;

// The verdict on the file just written: nullopt (not checkable or not
// readable), "ok", or an error text. before is the text before the write,
// nullopt for a new file. Bytes that are not UTF-8 raise UnicodeDecodeError.
std::optional<std::string> syntax_check(const std::string& abs_path, const std::optional<std::string>& before,
                                        const CompileCheck& compile);

}  // namespace editor
