/*
 * Screens one command line against fixed tables and the project root, then runs it directly as a
 * child process. The raw text is searched for shell metacharacters first, then split into words;
 * the program name, each flag and each positional word are checked in turn, and nothing starts
 * until all of them have passed. What breaks a rule comes back as JSON with "refused" and "error",
 * other failures with "error" alone. Paths are compared only after resolve_real has followed their
 * links, on the root's side and the argument's side alike. The same static tables drive both the
 * checks and the JSON sets built at the end.
 */
#include "colloquy/tools/restricted.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "colloquy/tools/shell.h"
#include "core/errors.h"
#include "core/paths.h"
#include "core/quote.h"
#include "core/regex.h"
#include "core/text.h"

namespace colloquy::tools {

namespace {

constexpr std::string_view kMetacharText =
    "this session's shell is restricted: no ; & | ` < > , newlines, or $(...) -- one plain command, no "
    "chaining/piping/redirection/substitution. Try the command alone, or use orvane_grep/read_source/list_files "
    "instead.";
// Begins with a space because the quoted program name goes in front; the allowed list and a period
// follow it.
constexpr std::string_view kUnavailableText = " isn't available in this session's restricted shell. Allowed: ";
constexpr std::string_view kFlagText =
    " in this restricted shell -- read-only inspection only, nothing that runs another program, deletes, "
    "follows a symlink out of this directory, or writes a file.";
constexpr std::string_view kOutsideText =
    " resolves outside this session's project root -- the restricted shell can only touch files inside it.";
constexpr std::string_view kUniqText = "uniq can only read a file here, not write one -- pass at most one file.";
constexpr std::string_view kDefaultPath = "/usr/bin:/bin";

core::Json refused(std::string text) {
  core::Json out = core::Json::object();
  out["refused"] = true;
  out["error"] = std::move(text);
  return out;
}

core::Json error(std::string text) {
  core::Json out = core::Json::object();
  out["error"] = std::move(text);
  return out;
}

bool contains(const std::vector<std::string_view>& items, std::string_view item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

bool contains(const std::vector<std::string>& items, std::string_view item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

// The flag matcher takes lists of std::string while the tables hold views, so the letters and
// names are copied once per command.
std::vector<std::string> owned(const std::vector<std::string_view>& items) {
  return {items.begin(), items.end()};
}

bool allowed_bin(std::string_view name) {
  for (std::string_view bin : RESTRICTED_SHELL_ALLOWED_BINS)
    if (bin == name) return true;
  return false;
}

std::string allowed_list() {
  std::string out;
  for (std::string_view bin : RESTRICTED_SHELL_ALLOWED_BINS) {
    if (!out.empty()) out += ", ";
    out += bin;
  }
  return out;
}

// The pointer leads into a static table and stays valid after the call. The first row with the
// name wins, so each program needs a single row. nullptr means that no word is refused by exact
// match.
const DeniedTokens* denied_tokens_of(std::string_view bin) {
  for (const DeniedTokens& row : restricted_shell_denied_tokens())
    if (row.bin == bin) return &row;
  return nullptr;
}

const DeniedOptions* denied_options_of(std::string_view bin) {
  // egrep and fgrep are grep with a fixed pattern syntax: grep's entry.
  if (bin == "egrep" || bin == "fgrep") bin = "grep";
  for (const DeniedOptions& row : restricted_shell_denied_getopt_flags())
    if (row.bin == bin) return &row;
  return nullptr;
}

// Fills `target` only when it returns true. lstat looks at the link itself, and a path that does
// not exist counts as no link, which is how resolve_real comes to keep missing components.
bool is_link(const std::string& path, std::string& target) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
  // Some links report a size of 0, hence the fallback of 255. The extra byte tells a complete read
  // from a cut one: a 10-byte target in an 11-byte buffer returns 10 and is accepted, while a
  // result that fills the buffer may be truncated and is read again at twice the size.
  std::string buf(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return false;
    if (static_cast<std::size_t>(n) < buf.size()) {
      target.assign(buf.data(), static_cast<std::size_t>(n));
      return true;
    }
    buf.resize(buf.size() * 2);
  }
}

// "/a/b" gives "/a", "/a" gives "/", and "/" gives itself, so ".." cannot climb above the top.
std::string parent_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

// Whether `resolved` is `root` or below it.
bool within(const std::string& resolved, const std::string& root) {
  if (resolved == root) return true;
  if (root == "/") return true;
  // The character after the prefix must be a slash: with root "/srv/app", "/srv/app/x" is inside,
  // but "/srv/app2" shares the prefix and is outside. Root "/" is handled earlier because its own
  // slash is already part of the prefix.
  return resolved.size() > root.size() && resolved.compare(0, root.size(), root) == 0 && resolved[root.size()] == '/';
}

}  // namespace

const std::vector<DeniedTokens>& restricted_shell_denied_tokens() {
  static const std::vector<DeniedTokens> table = {
      {"find",
       {"-fls", "-exec", "-fprint0", "-follow", "-ok", "-fprint", "-fprintf", "-delete", "-okdir", "-H", "-execdir",
        "-L",
        // reads a list of names from a file, which may lie outside the root
        "-files0-from"}},
  };
  return table;
}

const std::vector<DeniedOptions>& restricted_shell_denied_getopt_flags() {
  // Beyond writing, running programs and reading name lists: the options
  // that follow links (grep -R) or read a named file outside the root (sort's
  // random source, file's magic and name lists). file -z and -Z look inside
  // compressed files by starting their decompressors.
  static const std::vector<DeniedOptions> table = {
      {"sort", {"o", "T"}, {"temporary-directory", "files0-from", "compress-program", "output", "random-source"}},
      {"wc", {}, {"files0-from"}},
      {"diff", {"X"}, {"from-file", "exclude-from", "to-file"}},
      {"grep", {"f", "R"}, {"include-from", "exclude-from", "file", "dereference-recursive"}},
      {"ls", {"L"}, {"dereference-command-line-symlink-to-dir", "dereference"}},
      {"file", {"f", "m", "C", "z", "Z"}, {"files-from", "magic-file", "compile", "uncompress", "uncompress-noreport"}},
  };
  return table;
}

// Long names match by abbreviation: "--out=x" is reduced to "out", which begins "output", so it is
// denied. Ambiguous abbreviations are denied too. In a short group every character is compared,
// even one that belongs to an attached value, so "-lL" is denied for ls and "-eRoot" for grep.
bool flag_matches_denied_getopt(std::string_view tok, const std::vector<std::string>& short_letters,
                                const std::vector<std::string>& long_names) {
  if (core::text::starts_with(tok, "--")) {
    std::string_view name = tok.substr(2);
    name = name.substr(0, name.find('='));
    if (name.empty()) return false;
    for (const std::string& denied : long_names)
      if (core::text::starts_with(denied, name)) return true;
    return false;
  }
  if (tok.size() < 2 || tok.front() != '-') return false;
  for (std::size_t i = 1; i < tok.size();) {
    const std::size_t start = i;
    // Steps by whole code points, so a byte inside a multi-byte character is not compared as a
    // letter of its own.
    core::text::next_cp(tok, i);
    if (contains(short_letters, tok.substr(start, i - start))) return true;
  }
  return false;
}

// Quoted and bare pieces that touch form one word: a'b c'd gives "ab cd", and '' gives an empty
// word, which is why `in_word` is tracked apart from the text.
std::vector<std::string> split_shell_words(std::string_view s) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;  // a word is open, even an empty one made of quotes
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (blank(c)) {
      if (in_word) words.push_back(std::move(word));
      // The string was just moved from and its content is unspecified; clearing it gives the next
      // word a known start.
      word.clear();
      in_word = false;
      continue;
    }
    in_word = true;
    if (c == '\\') {
      if (i + 1 == s.size()) throw core::ValueError("no character after the final backslash");
      word += s[++i];  // one byte: a multi-byte character follows byte by byte
    } else if (c == '\'') {
      const std::size_t close = s.find('\'', i + 1);
      if (close == std::string_view::npos) throw core::ValueError("no closing quotation");
      word.append(s.substr(i + 1, close - i - 1));
      // Lands on the closing quote, which the loop's own increment then steps over.
      i = close;
    } else if (c == '"') {
      for (++i;; ++i) {
        if (i >= s.size()) throw core::ValueError("no closing quotation");
        if (s[i] == '"') break;
        // Inside double quotes a backslash disappears only before a quote or another backslash.
        // "a\n" typed with a literal backslash keeps both characters.
        if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == '"' || s[i + 1] == '\\')) ++i;
        word += s[i];
      }
    } else {
      word += c;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

// `resolved` holds the link-free part done so far and `rest` the text still to walk. A link's
// target is put in front of `rest` and walked in turn. With /p/l linking to "../q", "/p/l/x"
// becomes "../q/x" seen from "/p" and ends as "/q/x". Applying ".." to the text beforehand would
// give a different place than the kernel reaches.
std::optional<std::string> resolve_real(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) throw core::ValueError("embedded null byte");
  std::string resolved = "/";
  std::string rest(path);
  int links = 0;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string name = rest.substr(0, slash);
    rest = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      resolved = parent_of(resolved);
      continue;
    }
    std::string next = resolved;
    if (next.back() != '/') next += '/';
    next += name;
    std::string target;
    if (!is_link(next, target)) {
      resolved = std::move(next);
      continue;
    }
    if (++links > MAX_LINKS) return std::nullopt;
    // An absolute target restarts at the top. A relative one continues from the directory that
    // holds the link, since `resolved` was not advanced onto the link's name.
    if (!target.empty() && target.front() == '/') resolved.assign(1, '/');
    if (!rest.empty()) {
      target += '/';
      target += rest;
    }
    rest = std::move(target);
  }
  return resolved;
}

// For example "bin::/usr/bin:." keeps only "/usr/bin". The kept views point into `host_path`,
// which outlives the join.
std::string restricted_search_path(const std::optional<std::string>& host_path) {
  std::vector<std::string_view> kept;
  if (host_path)
    for (std::string_view dir : core::text::split(*host_path, ":"))
      if (!dir.empty() && dir.front() == '/') kept.push_back(dir);
  if (kept.empty()) return std::string(kDefaultPath);
  return core::text::join(kept, ":");
}

core::Json run_restricted_shell(const std::string& root, const std::optional<std::string>& command,
                                const core::Json& timeout, const std::optional<std::string>& host_path) {
  static const core::Regex metachar(SHELL_METACHAR_PATTERN);
  const std::string raw = command.value_or("");
  if (core::text::strip(raw).empty()) return error("empty command");
  // Searches the text before any quotes are interpreted, so a quoted pattern such as 'a|b' is
  // refused as well.
  if (metachar.search(raw)) return refused(std::string(kMetacharText));

  std::vector<std::string> tokens;
  try {
    tokens = split_shell_words(raw);
  } catch (const core::ValueError& e) {
    return error(std::string("could not parse command: ") + e.what());
  }
  if (tokens.empty()) return error("empty command");

  const std::string& bin = tokens[0];
  // The whole word must equal a table entry, so "/bin/cat" is refused. A name that passes has no
  // slash, which makes the runner look it up on the PATH given below.
  if (!allowed_bin(bin)) return refused(core::text::quoted(bin) + std::string(kUnavailableText) + allowed_list() + ".");
  const DeniedTokens* exact = denied_tokens_of(bin);
  const DeniedOptions* getopt = denied_options_of(bin);
  const std::vector<std::string> short_letters = getopt ? owned(getopt->short_letters) : std::vector<std::string>{};
  const std::vector<std::string> long_names = getopt ? owned(getopt->long_names) : std::vector<std::string>{};
  const std::string flag_refusal = "that flag isn't allowed on " + core::text::quoted(bin) + std::string(kFlagText);

  const std::string root_abs = core::paths::abspath(root);
  // The root may itself be reached through links. Without resolving it, files inside would compare
  // as outside. With too many links the absolute text is used instead.
  const std::string root_real = resolve_real(root_abs).value_or(root_abs);
  bool separated = false;
  std::size_t positional = 0;
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    const std::string& tok = tokens[i];
    // Only the first "--" ends the options; a second one is an ordinary word and is checked as a
    // path.
    if (!separated && tok == "--") {
      separated = true;
      continue;
    }
    // Stays ahead of the `separated` test because find still reads expression words such as -exec
    // after "--".
    if (exact && contains(exact->tokens, tok)) return refused(flag_refusal);
    if (!separated && tok.size() > 1 && tok.front() == '-') {
      if (getopt && flag_matches_denied_getopt(tok, short_letters, long_names)) return refused(flag_refusal);
      continue;
    }
    // Everything that is not a flag is treated as a path, including patterns and separate option
    // values. In "head -n 5 f" the 5 resolves to a name below the root and passes, while a grep
    // pattern of "/etc" is refused as an outside path. A lone "-" also arrives here.
    ++positional;
    const std::string candidate = !tok.empty() && tok.front() == '/' ? tok : root_real + "/" + tok;
    const std::optional<std::string> resolved = resolve_real(candidate);
    // A path that does not exist but lies below the root passes; the program then reports it
    // missing.
    if (!resolved || !within(*resolved, root_real)) return refused(core::text::quoted(tok) + std::string(kOutsideText));
  }
  // uniq writes to its second file operand, so "uniq a b" would overwrite b.
  if (bin == "uniq" && positional > 1) return refused(std::string(kUniqText));

  const ShellTimeout limit = shell_timeout(timeout);
  const std::string search_path = restricted_search_path(host_path);
  // A copy, because `bin` refers to an element of `tokens` and must stay valid while the extra
  // option is inserted.
  std::vector<std::string> argv = tokens;
  // Links inside compared directories are compared as links, never followed.
  if (bin == "diff") argv.insert(argv.begin() + 1, "--no-dereference");
  try {
    // The binary is looked up on the child's PATH, absolute entries only;
    // argv[0] stays the word as written.
    return completed_result(
        run_killable(argv, root, static_cast<double>(limit.seconds), {"PATH=" + search_path}, SHELL_OUTPUT_MAX_CHARS));
  } catch (const TimeLimitPassed&) {
    return shell_timed_out(limit.seconds, limit.set_by_model);
  } catch (const core::OSError& e) {
    return error("could not run: " + os_error_text(e));
  }
}

namespace {

// A template because the allowed programs are a plain array and the table columns are vectors.
template <class Items>
core::Json text_set(const Items& items) {
  core::Json out = core::Json::array();
  for (std::string_view item : items) out.push_back(item);
  return core::make_set(std::move(out));
}

}  // namespace

core::Json allowed_bin_set() { return text_set(RESTRICTED_SHELL_ALLOWED_BINS); }

core::Json denied_token_map() {
  core::Json out = core::Json::object();
  for (const DeniedTokens& row : restricted_shell_denied_tokens()) out[std::string(row.bin)] = text_set(row.tokens);
  return out;
}

core::Json denied_flag_map() {
  core::Json out = core::Json::object();
  for (const DeniedOptions& row : restricted_shell_denied_getopt_flags())
    out[std::string(row.bin)] = {{"short", text_set(row.short_letters)}, {"long", text_set(row.long_names)}};
  return out;
}

}  // namespace colloquy::tools
