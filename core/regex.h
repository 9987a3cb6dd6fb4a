// One PCRE2 wrapper for every pattern of the engine. Patterns are written in
// the host's regular-expression dialect and run in Unicode mode (\w \d \s \b
// follow Unicode properties; \s is the host's white-space set). Offsets are
// byte offsets into the UTF-8 subject.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"

namespace core {

// A pattern that does not compile: the ValueError text is "bad pattern " +
// pattern + ": " + message + " at position " + n; message() is PCRE2's own.
class RegexCompileError : public ValueError {
 public:
  RegexCompileError(std::string text, std::string message, std::size_t offset)
      : ValueError(std::move(text)), message_(std::move(message)), offset_(offset) {}
  const std::string& message() const { return message_; }
  std::size_t offset() const { return offset_; }

 private:
  std::string message_;
  std::size_t offset_;
};

// A match that ran out of its backtracking budget (the match limit, the depth
// limit or the JIT stack): neither a match nor a proof of none.
struct RegexLimitError : RuntimeError {
  using RuntimeError::RuntimeError;
};

class Match {
 public:
  // Span of group g as byte offsets; npos when the group did not take part.
  std::size_t start(int g = 0) const { return spans_[2 * g]; }
  std::size_t end(int g = 0) const { return spans_[2 * g + 1]; }
  bool matched(int g) const { return g >= 0 && g < groups() && start(g) != std::string_view::npos; }
  std::string_view group(int g = 0) const;
  // Named group; empty when unknown or unmatched.
  std::string_view group(std::string_view name) const;
  int groups() const { return static_cast<int>(spans_.size() / 2); }
  std::string_view subject() const { return subject_; }

 private:
  friend class Regex;
  std::string_view subject_;
  std::vector<std::size_t> spans_;
  const class Regex* re_ = nullptr;
};

class Regex {
 public:
  enum Flags : int { IGNORECASE = 1, MULTILINE = 2, DOTALL = 4, VERBOSE = 8 };

  // Compiles a host-dialect pattern; a bad pattern raises ValueError.
  explicit Regex(std::string_view pattern, int flags = 0);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  const std::string& pattern() const { return pattern_; }
  int flags() const { return flags_; }
  // Number of capturing groups.
  int group_count() const;
  // Bounds every later match of this pattern: at most `match_limit` steps and
  // `depth_limit` nested backtracking frames (0 keeps PCRE2's default);
  // running past either raises RegexLimitError.
  void set_limits(std::uint32_t match_limit, std::uint32_t depth_limit);
  // Group number of a name, -1 when unknown.
  int group_index(std::string_view name) const;

  // re.search / re.match / re.fullmatch from byte offset `pos`.
  bool search(std::string_view subject, Match& m, std::size_t pos = 0) const;
  bool match(std::string_view subject, Match& m, std::size_t pos = 0) const;
  bool fullmatch(std::string_view subject, Match& m, std::size_t pos = 0) const;
  bool search(std::string_view subject) const;
  bool match(std::string_view subject) const;

  // re.finditer: calls f for each match; f returns false to stop.
  void for_each(std::string_view subject, const std::function<bool(const Match&)>& f) const;
  std::vector<Match> find_all(std::string_view subject) const;
  // re.sub with a function / with a template (\1, \g<1>, \g<name>, \n ...).
  std::string sub(std::string_view subject, const std::function<std::string(const Match&)>& f,
                  std::size_t count = 0) const;
  std::string sub(std::string_view subject, std::string_view repl, std::size_t count = 0) const;
  // re.split (captured groups are not kept).
  std::vector<std::string_view> split(std::string_view subject, std::size_t maxsplit = 0) const;
  // Match.expand of a host-style template.
  std::string expand(const Match& m, std::string_view tmpl) const;

 private:
  bool run(std::string_view subject, std::size_t pos, unsigned options, Match& m) const;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string pattern_;
  int flags_ = 0;
};

// The text with a backslash before each character that means something in a
// pattern ( ) [ ] { } ? * + - | ^ $ . & ~ # \ and before the blanks space,
// tab, LF, CR, VT and FF: a pattern that matches the text literally.
std::string escape_literal(std::string_view text);

// The PCRE2 form of a host-dialect pattern (exposed for tests).
std::string translate_pattern(std::string_view pattern, bool verbose = false);

}  // namespace core
