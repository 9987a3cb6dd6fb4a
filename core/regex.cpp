/*
 * Runs patterns of the host's dialect on PCRE2. The constructor rewrites the pattern with
 * translate_pattern, compiles it and tries the JIT; matching then goes through Regex::run, which
 * fills a Match with byte offsets. for_each walks successive matches on top of run, find_all, sub
 * and split are callbacks given to it, and expand fills in replacement templates. A Match keeps a
 * pointer to its Regex, so the Regex must outlive it and must not be moved meanwhile.
 */
#include "core/regex.h"

// Must come before pcre2.h, where it makes the plain pcre2_ names stand for the 8-bit library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "core/errors.h"
#include "core/text.h"

namespace core {

namespace {
constexpr std::size_t npos = std::string_view::npos;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// One JIT stack and match context per thread.
struct ThreadMatchState {
  pcre2_jit_stack* stack = nullptr;
  pcre2_match_context* ctx = nullptr;
  ThreadMatchState() {
    ctx = pcre2_match_context_create(nullptr);
    stack = pcre2_jit_stack_create(32 * 1024, 8 * 1024 * 1024, nullptr);
    // With no callback given, the last argument is the stack itself. Without this assignment JIT
    // code runs on its small default stack.
    if (ctx && stack) pcre2_jit_stack_assign(ctx, nullptr, stack);
  }
  ~ThreadMatchState() {
    if (stack) pcre2_jit_stack_free(stack);
    if (ctx) pcre2_match_context_free(ctx);
  }
};
// Per thread because a JIT stack must not serve two matches at once, and because run rewrites the
// context's limits before each match.
thread_local ThreadMatchState tms;

std::string pcre_message(int code) {
  PCRE2_UCHAR buf[256];
  pcre2_get_error_message(code, buf, sizeof buf);
  return reinterpret_cast<char*>(buf);
}
}  // namespace

// One scan from left to right. Escapes are handled first, so an escaped bracket or parenthesis is
// copied as a pair and not taken for syntax; then come class contents, comments, class openings,
// counts and inline flags. What no branch claims is copied as it is.
std::string translate_pattern(std::string_view p, bool verbose) {
  std::string out;
  out.reserve(p.size() + 16);
  // class_start is true only right after '[' or '[^', where a ']' is a literal character.
  bool in_class = false, class_start = false;
  // Verbose mode makes '#' start a comment; comments are copied verbatim.
  const std::size_t n = p.size();
  for (std::size_t i = 0; i < n;) {
    const char c = p[i];
    if (c == '\\' && i + 1 < n) {
      const char d = p[i + 1];
      class_start = false;
      if (d == 's') {
        // The host counts U+001C to U+001F as white space, while PCRE2's \s does not. Inside a
        // class the range is added without brackets of its own.
        out += in_class ? "\\s\\x{1c}-\\x{1f}" : "[\\s\\x{1c}-\\x{1f}]";
      } else if (d == 'S' && !in_class) {
        out += "[^\\s\\x{1c}-\\x{1f}]";
      } else if (d == 'Z' && !in_class) {
        // PCRE2's \Z also matches before a final newline; \z matches only at the very end, as the
        // host's \Z does.
        out += "\\z";
      } else if ((d == 'u' || d == 'U') && i + (d == 'u' ? 6 : 10) <= n) {
        const std::size_t len = d == 'u' ? 4 : 8;
        bool ok = true;
        for (std::size_t k = 0; k < len; ++k) ok = ok && is_hex(p[i + 2 + k]);
        if (!ok) throw ValueError("incomplete escape \\" + std::string(1, d) + " in pattern");
        out += "\\x{" + std::string(p.substr(i + 2, len)) + "}";
        i += 2 + len;
        continue;
      } else {
        out += c;
        out += d;
      }
      i += 2;
      continue;
    }
    if (in_class) {
      // In []a] the first ']' is a member and the second one closes the class.
      if (c == ']' && !class_start) in_class = false;
      else if (c == '[' && i + 1 < n && (p[i + 1] == ':' || p[i + 1] == '.' || p[i + 1] == '='))
        out += '\\';  // a literal '[' in the host dialect, not a POSIX class
      class_start = false;
      out += c;
      ++i;
      continue;
    }
    if (verbose && c == '#') {
      // A bracket or "(?" inside a comment must not change the scan's state. The newline is left
      // for the next round.
      const std::size_t e = p.find('\n', i);
      const std::size_t stop = e == npos ? n : e;
      out.append(p.substr(i, stop - i));
      i = stop;
      continue;
    }
    if (c == '[') {
      in_class = class_start = true;
      out += c;
      ++i;
      // The '^' is consumed here so that class_start still holds for the character after it.
      if (i < n && p[i] == '^') out += p[i++];
      continue;
    }
    if (c == '{' && i + 1 < n && p[i + 1] == ',') {
      // {,n} means {0,n} in the host dialect.
      std::size_t k = i + 2;
      while (k < n && p[k] >= '0' && p[k] <= '9') ++k;
      if (k > i + 2 && k < n && p[k] == '}') {
        out += "{0,";
        // The piece taken includes the closing brace: for {,3} it is "3}", which makes {0,3}.
        out.append(p.substr(i + 2, k - i - 1));
        i = k + 1;
        continue;
      }
    }
    if (c == '(' && i + 2 < n && p[i + 1] == '?') {
      // Inline flags: drop the host's 'u' (Unicode is always on); note 'x'.
      std::size_t k = i + 2;
      std::string flags;
      while (k < n && std::string_view("aiLmsux-").find(p[k]) != npos) flags += p[k++];
      // Letters count as flags only when ')' or ':' follows, so other groups starting with "(?"
      // fall through and are copied.
      if (!flags.empty() && k < n && (p[k] == ')' || p[k] == ':')) {
        std::string kept;
        for (char f : flags)
          if (f != 'u') kept += f;
        const std::size_t dash = flags.find('-');
        if (flags.find('x') != npos && (dash == npos || flags.find('x') < dash)) verbose = true;
        // (?u) vanishes, (?u:ab) becomes (?:ab) and (?iu) becomes (?i). A lone dash is what (?-u:
        // leaves behind.
        if (kept.empty() || kept == "-") {
          if (p[k] == ')') {
            i = k + 1;
            continue;
          }
          out += "(?:";
        } else {
          out += "(?" + kept + p[k];
        }
        i = k + 1;
        continue;
      }
    }
    out += c;
    ++i;
  }
  return out;
}

struct Regex::Impl {
  pcre2_code* code = nullptr;
  bool jit = false;
  int groups = 0;
  // Zero stands for the default that run fills in.
  std::uint32_t match_limit = 0, depth_limit = 0;
  ~Impl() {
    if (code) pcre2_code_free(code);
  }
};

Regex::Regex(std::string_view pattern, int flags) : impl_(std::make_unique<Impl>()), pattern_(pattern), flags_(flags) {
  const std::string translated = translate_pattern(pattern, flags & VERBOSE);
  // Subjects are read as UTF-8, and classes such as \w and \d go by Unicode properties. Offsets
  // still count bytes.
  uint32_t opts = PCRE2_UTF | PCRE2_UCP;
  if (flags & IGNORECASE) opts |= PCRE2_CASELESS;
  if (flags & MULTILINE) opts |= PCRE2_MULTILINE;
  if (flags & DOTALL) opts |= PCRE2_DOTALL;
  if (flags & VERBOSE) opts |= PCRE2_EXTENDED;
  pcre2_compile_context* cctx = pcre2_compile_context_create(nullptr);
  // Set explicitly so that '.', '^' and '$' do not depend on the newline default PCRE2 was built
  // with.
  pcre2_set_newline(cctx, PCRE2_NEWLINE_LF);
  int err = 0;
  PCRE2_SIZE off = 0;
  impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()), translated.size(), opts, &err, &off, cctx);
  pcre2_compile_context_free(cctx);
  if (!impl_->code) {
    const std::string message = pcre_message(err);
    throw RegexCompileError("bad pattern " + std::string(pattern) + ": " + message + " at position " +
                                std::to_string(off),
                            message, off);
  }
  // A JIT failure is no error: pcre2_match then interprets the compiled pattern.
  impl_->jit = pcre2_jit_compile(impl_->code, PCRE2_JIT_COMPLETE) == 0;
  uint32_t ng = 0;
  pcre2_pattern_info(impl_->code, PCRE2_INFO_CAPTURECOUNT, &ng);
  impl_->groups = static_cast<int>(ng);
}

// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

int Regex::group_count() const { return impl_->groups; }

// run reads these without a lock, so set them before the Regex is shared between threads.
void Regex::set_limits(std::uint32_t match_limit, std::uint32_t depth_limit) {
  impl_->match_limit = match_limit;
  impl_->depth_limit = depth_limit;
}

std::string escape_literal(std::string_view text) {
  // White space and '#' are included so the text stays literal under VERBOSE too. Bytes of
  // multi-byte characters are not listed, so UTF-8 sequences stay whole.
  static constexpr std::string_view kSpecial = "()[]{}?*+-|^$.&~#\\ \t\n\r\v\f";
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    if (kSpecial.find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

int Regex::group_index(std::string_view name) const {
  // The lookup needs a zero-terminated name, which a string_view does not promise.
  const std::string s(name);
  const int r = pcre2_substring_number_from_name(impl_->code, reinterpret_cast<PCRE2_SPTR>(s.c_str()));
  return r < 0 ? -1 : r;
}

// The whole subject is passed along with pos, so a lookbehind can see the text before pos. No
// match returns false; running out of a limit throws its own error type, so callers can tell the
// two apart.
bool Regex::run(std::string_view subject, std::size_t pos, unsigned options, Match& m) const {
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(impl_->code, nullptr);
  // The thread's context carries this pattern's limits for this one match.
  pcre2_set_match_limit(tms.ctx, impl_->match_limit ? impl_->match_limit : 10000000);
  pcre2_set_depth_limit(tms.ctx, impl_->depth_limit ? impl_->depth_limit : 10000000);
  const int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), pos,
                             options, md, tms.ctx);
  if (rc < 0) {
    pcre2_match_data_free(md);
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
        rc == PCRE2_ERROR_JIT_STACKLIMIT)
      throw RegexLimitError("regular expression ran out of its backtracking budget: " + pcre_message(rc));
    throw RuntimeError("regular expression failed: " + pcre_message(rc));
  }
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
  const int ngroups = group_count() + 1;
  m.subject_ = subject;
  m.re_ = this;
  m.spans_.assign(2 * ngroups, npos);
  // rc is one more than the highest group that took part. For (a)|(b) on "a" it is 2, so group 2
  // keeps npos; on "b" it is 3 and group 1 is skipped as unset.
  for (int g = 0; g < ngroups && g < rc; ++g) {
    if (ov[2 * g] == PCRE2_UNSET) continue;
    m.spans_[2 * g] = ov[2 * g];
    m.spans_[2 * g + 1] = ov[2 * g + 1];
  }
  pcre2_match_data_free(md);
  return true;
}

bool Regex::search(std::string_view subject, Match& m, std::size_t pos) const { return run(subject, pos, 0, m); }

bool Regex::match(std::string_view subject, Match& m, std::size_t pos) const {
  return run(subject, pos, PCRE2_ANCHORED, m);
}

// The end condition is part of the match itself, so PCRE2 backtracks to meet it: a|ab matches all
// of "ab", where match would stop after the "a".
bool Regex::fullmatch(std::string_view subject, Match& m, std::size_t pos) const {
  return run(subject, pos, PCRE2_ANCHORED | PCRE2_ENDANCHORED, m);
}

bool Regex::search(std::string_view subject) const {
  Match m;
  return search(subject, m);
}

bool Regex::match(std::string_view subject) const {
  Match m;
  return match(subject, m);
}

// A group that took no part gives an empty view, just like one that matched empty text; matched
// tells them apart.
std::string_view Match::group(int g) const {
  if (!matched(g)) return {};
  return subject_.substr(start(g), end(g) - start(g));
}

std::string_view Match::group(std::string_view name) const {
  return re_ ? group(re_->group_index(name)) : std::string_view{};
}

// Calls f on successive matches until it returns false. Pattern a* on "baac" gives an empty match
// at 0, "aa" at 1, and empty matches at 3 and 4.
void Regex::for_each(std::string_view subject, const std::function<bool(const Match&)>& f) const {
  // Empty matches: after one at p, retry at p for a non-empty match, else step
  // one character; a match may be empty right after a non-empty one.
  std::size_t pos = 0;
  unsigned check = 0;
  bool after_empty = false;
  Match m;
  while (pos <= subject.size()) {
    bool found;
    if (after_empty) {
      found = run(subject, pos, check | PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED, m);
      if (!found) {
        if (pos >= subject.size()) return;
        // Steps over a whole character, since pos must stay on a character boundary once the UTF-8
        // check is off.
        text::next_cp(subject, pos);
        after_empty = false;
        continue;
      }
    } else {
      found = run(subject, pos, check, m);
      if (!found) return;
    }
    // The first run has checked the subject from its start, and repeating the check for each match
    // would make long subjects slow.
    check = PCRE2_NO_UTF_CHECK;
    if (!f(m)) return;
    after_empty = m.end() == m.start();
    pos = m.end();
  }
}

std::vector<Match> Regex::find_all(std::string_view subject) const {
  std::vector<Match> out;
  for_each(subject, [&](const Match& m) {
    // Copied, because for_each reuses a single Match for all its steps.
    out.push_back(m);
    return true;
  });
  return out;
}

std::string Regex::sub(std::string_view subject, const std::function<std::string(const Match&)>& f,
                       std::size_t count) const {
  std::string out;
  std::size_t last = 0, done = 0;
  for_each(subject, [&](const Match& m) {
    out.append(subject.substr(last, m.start() - last));
    out += f(m);
    last = m.end();
    // A count of 0 means no limit. With a count of 2, done is 1 after the first match and 2 after
    // the second, which stops the walk.
    return count == 0 || ++done < count;
  });
  out.append(subject.substr(last));
  return out;
}

std::string Regex::sub(std::string_view subject, std::string_view repl, std::size_t count) const {
  return sub(subject, [&](const Match& m) { return expand(m, repl); }, count);
}

// The pieces are views into the subject, which must outlive them. Each match adds one piece and
// the tail adds the last, and empty matches split too: x* on "ab" gives "", "a", "b" and "".
std::vector<std::string_view> Regex::split(std::string_view subject, std::size_t maxsplit) const {
  std::vector<std::string_view> out;
  std::size_t last = 0, done = 0;
  for_each(subject, [&](const Match& m) {
    out.push_back(subject.substr(last, m.start() - last));
    last = m.end();
    return maxsplit == 0 || ++done < maxsplit;
  });
  out.push_back(subject.substr(last));
  return out;
}

// Fills a replacement template from the groups of m. A group number out of range throws, while a
// group that did not take part adds nothing.
std::string Regex::expand(const Match& m, std::string_view t) const {
  std::string out;
  auto group_ref = [&](int g) {
    if (g < 0 || g > group_count()) throw ValueError("invalid group reference " + std::to_string(g));
    out.append(m.group(g));
  };
  for (std::size_t i = 0; i < t.size(); ++i) {
    // A backslash at the very end has nothing to escape and is copied.
    if (t[i] != '\\' || i + 1 >= t.size()) {
      out += t[i];
      continue;
    }
    const char d = t[++i];
    if (d >= '0' && d <= '9') {
      if (d == '0') {  // octal escape
        // At most two more octal digits are read: \012 gives 1 * 8 + 2 = 10, a newline.
        int v = 0, k = 0;
        while (k < 2 && i + 1 < t.size() && t[i + 1] >= '0' && t[i + 1] <= '7') v = v * 8 + (t[++i] - '0'), ++k;
        text::append_cp(out, static_cast<char32_t>(v));
        continue;
      }
      int g = d - '0';
      // Two digits at most, so \123 means group 12 followed by a literal 3.
      if (i + 1 < t.size() && t[i + 1] >= '0' && t[i + 1] <= '9') g = g * 10 + (t[++i] - '0');
      group_ref(g);
      continue;
    }
    switch (d) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'f': out += '\f'; break;
      case 'v': out += '\v'; break;
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case '\\': out += '\\'; break;
      case 'g': {
        const std::size_t close = t.find('>', i);
        if (i + 1 >= t.size() || t[i + 1] != '<' || close == npos) throw ValueError("missing group name in template");
        // i stands on the 'g', so the name starts two characters on, after the '<', and ends
        // before the '>'.
        const std::string_view name = t.substr(i + 2, close - i - 2);
        bool digits = !name.empty();
        for (char ch : name) digits = digits && ch >= '0' && ch <= '9';
        if (digits) {
          group_ref(std::stoi(std::string(name)));
        } else {
          const int g = group_index(name);
          if (g < 0) throw ValueError("unknown group name '" + std::string(name) + "'");
          group_ref(g);
        }
        // Left on the '>', which the loop's own increment then passes.
        i = close;
        break;
      }
      default:
        // Unknown letter escapes are errors, while other characters keep their backslash: \. stays
        // \. in the output.
        if ((d >= 'a' && d <= 'z') || (d >= 'A' && d <= 'Z')) throw ValueError(std::string("bad escape \\") + d);
        out += '\\';
        out += d;
    }
  }
  return out;
}

}  // namespace core
