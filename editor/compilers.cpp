/*
 * Finds a compiler, works out the arguments a source file needs, runs the compiler on that file
 * and turns its output into (message, line) pairs. A caller picks a table row, looks up an
 * executable with find_exe, gets a context from build_context and hands these to compile_errors.
 * Both contexts rest on repo_root, which also sets the working directory of the run. Throughout, a
 * null result means that nothing can be said about the file, while an empty error list means that
 * the compiler accepted it. No state is kept between calls apart from compiled patterns.
 */
#include "editor/compilers.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <limits>

#include "core/child_env.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/tempdir.h"
#include "core/text.h"
#include "editor/language.h"

namespace editor {

namespace paths = core::paths;

namespace {

// stat follows symbolic links, so a link to a directory counts and a dangling link does not.
bool is_dir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Directories are ruled out because they normally carry the execute bit too and would pass the
// access test.
bool is_executable_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string search_path() {
  // A PATH that is set but empty is returned as it is; only an unset one leads to the default.
  if (const char* p = std::getenv("PATH")) return p;
  const std::size_t n = ::confstr(_CS_PATH, nullptr, 0);
  if (n == 0) return "/bin:/usr/bin";
  std::string out(n, '\0');
  ::confstr(_CS_PATH, out.data(), n);
  // confstr counts the closing NUL in its length, so the last character is cut off.
  out.resize(n - 1);
  return out;
}

bool is_cpp_source(std::string_view ext) {
  for (std::string_view e : CPP_SRC_EXT)
    if (e == ext) return true;
  return false;
}

// The value of a run of \d characters. Decimal digits outside ASCII come in
// runs of ten, zero first, so a digit's value is its place in its run.
std::int64_t line_number(std::string_view digits) {
  static const core::Regex digit(R"(\d)");
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  std::size_t i = 0;
  while (i < digits.size()) {
    const char32_t cp = core::text::next_cp(digits, i);
    std::int64_t d = 0;
    if (cp < 0x80) {
      d = static_cast<std::int64_t>(cp - U'0');
    } else {
      std::string prev;
      core::Match m;
      for (char32_t c = cp - 1; c > 0; --c, ++d) {
        prev.clear();
        core::text::append_cp(prev, c);
        if (!digit.fullmatch(prev, m)) break;
      }
      // Some runs lie directly next to each other, so the walk can cross into earlier ones. The
      // zero of a second adjacent run is 10 steps from the start, and the remainder brings it back
      // to 0.
      d %= 10;
    }
    // Tested before multiplying, because signed overflow is undefined. With value
    // 922337203685477580, a next digit of 7 gives exactly the maximum, while an 8 would exceed it
    // and the maximum is returned instead.
    if (value > (max - d) / 10) return max;
    value = value * 10 + d;
  }
  return value;
}

// The entries of a directory named "*.jar", in the listing's order.
std::vector<std::string> jars_in(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  // A directory that cannot be opened gives an empty list, not an error.
  if (!d) return out;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    if (core::text::ends_with(name, ".jar")) out.push_back(paths::join(dir, name));
  }
  ::closedir(d);
  return out;
}

std::string own_dir(std::string_view abs_path) { return paths::parent(abs_path); }

}  // namespace

// Copies only the first exe_count names, leaving out the empty padding of the fixed-size array.
std::vector<std::string> CompilerRow::exe_names() const {
  return std::vector<std::string>(exe.begin(), exe.begin() + static_cast<std::ptrdiff_t>(exe_count));
}

// The patterns are compiled once, on first use, and live until the program ends, so the returned
// reference stays valid.
const core::Regex& CompilerRow::diag_regex() const {
  static const core::Regex gcc(GCC_DIAG), javac(JAVAC_DIAG);
  return diag == GCC_DIAG ? gcc : javac;
}

// The pointer leads into the constant table, so callers must not free it and may keep it.
const CompilerRow* compiler_row(std::string_view lang) {
  for (const CompilerRow& row : COMPILER_LANGS)
    if (row.lang == lang) return &row;
  return nullptr;
}

std::optional<std::string> read_source(const std::string& path) {
  std::string bytes;
  try {
    bytes = core::read_regular_file(path);
  } catch (const core::OSError&) {
    return std::nullopt;
  }
  // Checked before the newlines are changed, so text that is not UTF-8 is refused rather than
  // repaired.
  if (!core::text::is_valid_utf8(bytes)) return std::nullopt;
  return core::text::normalize_newlines(bytes);
}

std::optional<std::string> find_exe(const std::vector<std::string>& names) {
  const std::string path = search_path();
  const std::vector<std::string_view> dirs = core::text::split(path, ":");
  // Names are the outer loop, so an earlier name wins even from a later directory. With names c++
  // and g++ and PATH /a:/b, /b/c++ is chosen over /a/g++.
  for (const std::string& name : names)
    for (std::string_view dir : dirs) {
      if (dir.empty() || dir.front() != '/') continue;
      std::string candidate = paths::join(dir, name);
      if (is_executable_file(candidate)) return candidate;
    }
  return std::nullopt;
}

std::string repo_root(std::string_view start) {
  std::string d = paths::normal(start);
  // A start that does not exist is treated like a file, and the search begins at its parent.
  if (!is_dir(d)) d = paths::parent(d);
  const std::string fallback = d;
  for (int examined = 0; examined < 50; ++examined) {
    // Any kind of entry counts, since .git is a plain file in worktrees and submodules.
    if (exists(paths::join(d, ".git"))) return d;
    std::string up = paths::parent(d);
    // The top directory is its own parent, which ends the walk before the limit of 50.
    if (up == d) break;
    d = std::move(up);
  }
  return fallback;
}

std::optional<BuildContext> cpp_context(std::string_view abs_path) {
  if (!is_cpp_source(extension_of(abs_path))) return std::nullopt;
  BuildContext ctx;
  ctx.cwd = repo_root(abs_path);
  std::vector<std::string> taken;
  // The order matters, as the compiler searches -I directories in the order given. For
  // /r/src/a.cpp in repository /r without an include directory, the result is -I /r -I /r/src, the
  // file's own directory being a repeat of the last.
  for (std::string dir : {ctx.cwd, paths::join(ctx.cwd, "include"), paths::join(ctx.cwd, "src"), own_dir(abs_path)}) {
    if (!is_dir(dir)) continue;
    bool seen = false;
    // Compares spelling only, so two different paths to one directory would both be kept.
    for (const std::string& t : taken) seen = seen || t == dir;
    if (seen) continue;
    ctx.args.push_back("-I");
    ctx.args.push_back(dir);
    taken.push_back(std::move(dir));
  }
  return ctx;
}

std::optional<BuildContext> java_context(std::string_view abs_path) {
  if (extension_of(abs_path) != ".java") return std::nullopt;
  const std::optional<std::string> text = read_source(std::string(abs_path));
  if (!text) return std::nullopt;

  BuildContext ctx;
  ctx.cwd = repo_root(abs_path);
  std::string source_root = own_dir(abs_path);
  static const core::Regex package(PKG_RE, core::Regex::MULTILINE);
  core::Match m;
  if (package.search(*text, m)) {
    const std::vector<std::string_view> segments = core::text::split(m.group(1), ".");
    std::string d = source_root;
    bool all = true;
    // Folders are compared from the innermost outwards. For /r/src/com/acme/A.java with package
    // com.acme, the steps match acme, then com, and leave /r/src as the source root. A single
    // mismatch keeps the file's own directory.
    for (auto seg = segments.rbegin(); seg != segments.rend(); ++seg) {
      if (paths::name(d) != *seg) {
        all = false;
        break;
      }
      d = paths::parent(d);
    }
    if (all) source_root = d;
  }
  ctx.args = {"-sourcepath", source_root};

  std::vector<std::string> class_path;
  const std::string target = paths::join(ctx.cwd, "target");
  // Class folders are added ahead of the jars, and Java takes a class from the first class path
  // entry that has it.
  for (std::string dir : {paths::join(target, "classes"), paths::join(ctx.cwd, "build/classes/java/main")})
    if (is_dir(dir)) class_path.push_back(std::move(dir));
  const std::string deps = paths::join(target, "dependency");
  if (is_dir(deps))
    for (std::string& jar : jars_in(deps)) class_path.push_back(std::move(jar));
  if (!class_path.empty()) {
    ctx.args.push_back("-cp");
    ctx.args.push_back(core::text::join(class_path, ":"));
  }
  return ctx;
}

std::optional<BuildContext> build_context(const CompilerRow& row, std::string_view abs_path) {
  return row.context == ContextKind::Java ? java_context(abs_path) : cpp_context(abs_path);
}

ErrorList diag_errors(const core::Regex& diag, std::string_view text) {
  ErrorList out;
  // The groups are looked up by name, so a pattern passed in must define both "line" and "msg".
  const int line = diag.group_index("line"), msg = diag.group_index("msg");
  diag.for_each(text, [&](const core::Match& m) {
    out.emplace_back(std::string(core::text::strip(m.group(msg))), line_number(m.group(line)));
    return true;
  });
  return out;
}

std::optional<ErrorList> compile_errors(const std::string& exe, std::string_view lang, std::string_view std_flag,
                                        const core::Regex& diag, const std::string& abs_path,
                                        const BuildContext& ctx, const std::optional<std::string>& quote_dir,
                                        double timeout_seconds) {
  // An empty name is no working directory.
  if (ctx.cwd.empty()) return std::nullopt;
  // Declared at function level so that the directory outlives the compiler run and is removed on
  // each way out. It stays empty for languages other than Java.
  std::optional<core::TempDir> classes;
  std::vector<std::string> argv{exe};
  if (lang == "java") {
    try {
      classes.emplace("orvane_jc_");
    } catch (const core::OSError&) {
      return std::nullopt;
    }
    argv.insert(argv.end(), {"-proc:none", "-nowarn", "-d", classes->path()});
  } else {
    argv.insert(argv.end(), {"-fsyntax-only", std::string(std_flag), "-w", "-fno-diagnostics-color"});
    // For quoted includes, -iquote directories are searched ahead of the -I ones.
    if (quote_dir) argv.insert(argv.end(), {"-iquote", *quote_dir});
  }
  argv.insert(argv.end(), ctx.args.begin(), ctx.args.end());
  argv.push_back(abs_path);

  core::ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.cwd = ctx.cwd;
  spec.env = core::child_environment({KEY_VARIABLES.begin(), KEY_VARIABLES.end()}, ctx.cwd);
  spec.timeout_seconds = timeout_seconds;
  spec.stream_cap = COMPILE_STREAM_CAP;
  core::ProcessResult run;
  try {
    run = core::run_process(spec);
  } catch (const core::OSError&) {
    return std::nullopt;
  }
  // Tested before the exit code, because a run that was cut short says nothing about the source.
  if (run.timed_out) return std::nullopt;
  if (run.exit_code == 0) return ErrorList{};
  // The newline between the streams keeps the last line of stderr from running into the first line
  // of stdout. Errors in stderr come first in the result.
  const std::string text = core::text::normalize_newlines(core::text::decode_utf8(run.err)) + "\n" +
                           core::text::normalize_newlines(core::text::decode_utf8(run.out));
  ErrorList errors;
  try {
    errors = diag_errors(diag, text);
  } catch (const core::RuntimeError&) {
    // The pattern engine gave up on crafted output: no verdict, as for a crash.
    return std::nullopt;
  }
  // The compiler failed without a recognizable error line. Returning the empty list would read as
  // success, so the result is null.
  if (errors.empty()) return std::nullopt;
  return errors;
}

std::optional<ErrorList> compile_errors(const std::string& exe, const CompilerRow& row, const std::string& abs_path,
                                        const BuildContext& ctx, const std::optional<std::string>& quote_dir,
                                        double timeout_seconds) {
  return compile_errors(exe, row.lang, row.std, row.diag_regex(), abs_path, ctx, quote_dir, timeout_seconds);
}

}  // namespace editor
