/*
 * Builds the shared language sets, lists and compiled patterns inside accessor functions, each on
 * its first call, and hands out references that stay valid until the program exits. C++ makes that
 * first initialization thread-safe, and code running during static initialization in another
 * source can already call in.
 */
#include "terrain2/constants.h"

namespace terrain2 {

const std::unordered_set<std::string>& UID_OVERLOAD_LANGS() {
  static const std::unordered_set<std::string> s = {"java", "cpp", "csharp"};
  return s;
}

const std::unordered_set<std::string>& COHORT_LANGS() {
  static const std::unordered_set<std::string> s = {"rust", "c", "cpp", "ruby"};
  return s;
}

const std::vector<RubyAccessor>& RUBY_ACCESSOR_CALLS() {
  static const std::vector<RubyAccessor> v = {
      {"attr_accessor", true, true}, {"attr_reader", true, false}, {"attr_writer", false, true}};
  return v;
}

const std::vector<std::string>& IMPORT_EXT_CANDIDATES() {
  static const std::vector<std::string> v = {".py", ".js", ".jsx", ".mjs", ".ts", ".tsx", ".go", ".java",
                                             ".cs", ".c",  ".h",   ".cpp", ".cc", ".hpp", ".rb"};
  return v;
}

const core::Regex& STYLE_BLOCK_RE() {
  // With DOTALL the `.*?` also crosses line breaks; without it a style block spread over several
  // lines would not match.
  static const core::Regex re(STYLE_BLOCK_PATTERN, core::Regex::DOTALL);
  return re;
}
const core::Regex& JS_MARKERS_RE() {
  static const core::Regex re(JS_MARKERS_PATTERN);
  return re;
}
const core::Regex& UID_TAG_RE() {
  static const core::Regex re(UID_TAG_PATTERN);
  return re;
}
const core::Regex& RUST_LOCAL_USE() {
  static const core::Regex re(RUST_LOCAL_USE_PATTERN);
  return re;
}
const std::array<const core::Regex*, 5>& CTOR_RHS_RES() {
  static const std::array<core::Regex, 5> res = {
      core::Regex(CTOR_RHS_PATTERNS[0]), core::Regex(CTOR_RHS_PATTERNS[1]), core::Regex(CTOR_RHS_PATTERNS[2]),
      core::Regex(CTOR_RHS_PATTERNS[3]), core::Regex(CTOR_RHS_PATTERNS[4])};
  // These pointers refer to elements of `res`, so `res` must be static too and stand first.
  // Positions follow CTOR_RHS_PATTERNS: `a::B::make(` matches index 1 and captures `B`.
  static const std::array<const core::Regex*, 5> ptrs = {&res[0], &res[1], &res[2], &res[3], &res[4]};
  return ptrs;
}
const core::Regex& IDENT_TOKEN_RE() {
  static const core::Regex re(IDENT_TOKEN_PATTERN);
  return re;
}

}  // namespace terrain2
