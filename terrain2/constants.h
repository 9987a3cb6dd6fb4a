// The analyzer's caps, small language sets and compiled patterns, shared by
// every pass. Built once; read-only afterwards.
#pragma once
#include <array>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/regex.h"

namespace terrain2 {

inline constexpr std::array<std::string_view, 2> FUNCTION_KINDS = {"Function", "Method"};
inline bool is_function_kind(std::string_view k) { return k == "Function" || k == "Method"; }

inline constexpr int BODY_MAX_PER_SCOPE = 40;
inline constexpr int MAX_ANALYZED_LINE = 10000;
inline constexpr int DOC_MAX_CHARS = 300;
inline constexpr int DECORATOR_MAX_CHARS = 120;
inline constexpr int ARG_MAX_CHARS = 60;
inline constexpr int ARGS_MAX_CHARS = 120;
inline constexpr int FIELD_MAX_CHARS = 120;
inline constexpr int FIELDS_MAX_COUNT = 60;
inline constexpr int CALLS_MAX_PER_SCOPE = 40;
inline constexpr int THIRD_PARTY_IMPORTS_MAX = 60;
inline constexpr int THIRD_PARTY_LIBS_MAX = 40;
inline constexpr int UNRESOLVED_IMPORTS_MAX = 60;
inline constexpr int OTHER_FILES_MAX = 300;
inline constexpr int SKIPPED_DIRS_MAX = 50;

// Definitions nested deeper than this make a file too deep to analyse
// (RecursionError). Real code stays far below it (the standard library nests
// at most 4 levels); past it every qualified name carries the whole chain, so
// names alone grow with the square of the nesting.
inline constexpr int kMaxDefinitionNesting = 200;

// Languages whose Function/Method tags carry a signature hash or an arity.
const std::unordered_set<std::string>& UID_OVERLOAD_LANGS();
// Languages re-resolved together as a cohort by the incremental apply.
const std::unordered_set<std::string>& COHORT_LANGS();
// Accessor call -> the accessors it declares ("r" reader, "w" writer).
struct RubyAccessor {
  std::string_view call;
  bool reader, writer;
};
const std::vector<RubyAccessor>& RUBY_ACCESSOR_CALLS();
// Suffixes tried, in order, for an import path without one.
const std::vector<std::string>& IMPORT_EXT_CANDIDATES();

// Pattern texts (exposed to the host as compiled patterns of the same text).
inline constexpr std::string_view STYLE_BLOCK_PATTERN = "<style[^>]*>(.*?)</style>";
inline constexpr std::string_view JS_MARKERS_PATTERN =
    "=>|\\$\\{|===|!==|&&|\\bdocument\\.|\\bconsole\\.|getElementById|querySelector|addEventListener|"
    "\\.classList|\\bfunction\\s*\\(|\\bconst\\s+[\\w$]+\\s*=";
inline constexpr std::string_view UID_TAG_PATTERN = "#[A-Za-z_]+(?:\\$[0-9a-f]+|\\d*)";
inline constexpr std::string_view RUST_LOCAL_USE_PATTERN =
    "\\s*(?:pub(?:\\([^)]*\\))?\\s+)?use\\s+(?:crate|self|super)\\b";
inline constexpr std::array<std::string_view, 5> CTOR_RHS_PATTERNS = {
    "^new\\s+([A-Za-z_]\\w*)\\s*(?:<[^>]*>)?\\s*\\(",
    "^(?:[A-Za-z_]\\w*::)*([A-Za-z_]\\w*)::[A-Za-z_]\\w*\\s*\\(",
    "^(?:[A-Za-z_]\\w*::)*([A-Z]\\w*)\\.new\\b",
    "^([A-Za-z_]\\w*)\\s*\\(",
    "^([A-Za-z_]\\w*)\\s*\\{",
};
inline constexpr std::string_view IDENT_TOKEN_PATTERN = "[A-Za-z_][A-Za-z0-9_]*";

// The compiled patterns, each compiled once.
const core::Regex& STYLE_BLOCK_RE();  // dot-all
const core::Regex& JS_MARKERS_RE();
const core::Regex& UID_TAG_RE();
const core::Regex& RUST_LOCAL_USE();
const std::array<const core::Regex*, 5>& CTOR_RHS_RES();
const core::Regex& IDENT_TOKEN_RE();

}  // namespace terrain2
