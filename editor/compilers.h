// Compiler runs of the commit-time check: the compiler on the search path,
// the build context of a C, C++ or Java source, and the error lines of one
// syntax-only run.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/regex.h"

namespace editor {

// (message text, 1-based line), in the checker's order.
using ErrorList = std::vector<std::pair<std::string, std::int64_t>>;

// Arguments before the file, and the working directory (the repository root).
struct BuildContext {
  std::vector<std::string> args;
  std::string cwd;
};

inline constexpr std::string_view GCC_DIAG = R"(:(?P<line>\d+):\d+:\s*(?:fatal\s+)?error:\s*(?P<msg>.+))";
inline constexpr std::string_view JAVAC_DIAG = R"(:(?P<line>\d+):\s*error:\s*(?P<msg>.+))";
// Compiled multi-line.
inline constexpr std::string_view PKG_RE = R"(^\s*package\s+([\w.]+)\s*;)";

inline constexpr std::array<std::string_view, 6> CPP_SRC_EXT{".c", ".cxx", ".c++", ".cc", ".cpp", ".cp"};

enum class ContextKind { Cpp, Java };

// One row of the compiler table.
struct CompilerRow {
  std::string_view lang;
  std::array<std::string_view, 3> exe;  // names tried in order; empty ones unused
  std::size_t exe_count;
  std::string_view std;  // empty for Java, where it is never read
  std::string_view diag;
  ContextKind context;
  std::string_view label;

  std::vector<std::string> exe_names() const;
  const core::Regex& diag_regex() const;
};

inline constexpr std::array<CompilerRow, 3> COMPILER_LANGS{{
    {"cpp", {"c++", "g++", "clang++"}, 3, "-std=gnu++17", GCC_DIAG, ContextKind::Cpp, "c++"},
    {"c", {"cc", "gcc", "clang"}, 3, "-std=gnu11", GCC_DIAG, ContextKind::Cpp, "c"},
    {"java", {"javac", "", ""}, 1, "", JAVAC_DIAG, ContextKind::Java, "java"},
}};

// The row of a language, or null.
const CompilerRow* compiler_row(std::string_view lang);

// Every compiler run's limit.
inline constexpr double COMPILE_SECONDS = 60;
// Bytes kept of each captured stream of a compiler run.
inline constexpr std::size_t COMPILE_STREAM_CAP = 8u << 20;
// Variables no compiler gets: a source that includes the process's own
// environment must not put a key into an error message.
inline constexpr std::array<std::string_view, 4> KEY_VARIABLES{"ORVANE_TOKEN", "NONANTHROPIC_API_KEY",
                                                               "ANTHROPIC_API_KEY", "ORVANE_CACHE_KEY"};

// A source file's text: a regular file (read without blocking on anything
// else) that is valid UTF-8, CR LF and lone CR as LF; null otherwise.
std::optional<std::string> read_source(const std::string& path);

// The first name found on PATH (the platform's default path when PATH is
// unset): that directory joined with the name, for the first directory
// holding an executable non-directory of that name. Entries that are not
// absolute are skipped, as they resolve against the working directory.
std::optional<std::string> find_exe(const std::vector<std::string>& names);

// The nearest of the start directory (a file's own directory) and up to 49
// lexical ancestors holding a ".git" entry (links followed); else the start
// directory.
std::string repo_root(std::string_view start);

// -I for the root, root/include, root/src and the file's directory (those
// that are directories, each once), and the root; null for anything but a C
// or C++ source.
std::optional<BuildContext> cpp_context(std::string_view abs_path);

// -sourcepath (the directory above the package's folders, when they match
// the package statement; else the file's own) and -cp of the class folders
// and dependency jars, and the root; null for anything but a readable UTF-8
// ".java" file.
std::optional<BuildContext> java_context(std::string_view abs_path);

// The build context of a row's kind.
std::optional<BuildContext> build_context(const CompilerRow& row, std::string_view abs_path);

// One syntax-only run of `exe` over `abs_path`: [] for exit status 0, the
// `diag` matches of stderr + "\n" + stdout otherwise, null when the run
// cannot be evaluated (no start, time limit, a failure without an error line).
// "java" runs the Java command line, every other language the C one with
// `std_flag`; a C or C++ baseline run gives `quote_dir` for -iquote. Java
// class files go to a fresh private "orvane_jc_" directory, removed after.
std::optional<ErrorList> compile_errors(const std::string& exe, std::string_view lang, std::string_view std_flag,
                                        const core::Regex& diag, const std::string& abs_path,
                                        const BuildContext& ctx,
                                        const std::optional<std::string>& quote_dir = std::nullopt,
                                        double timeout_seconds = COMPILE_SECONDS);

// The same with a row's language, flag and pattern.
std::optional<ErrorList> compile_errors(const std::string& exe, const CompilerRow& row,
                                        const std::string& abs_path, const BuildContext& ctx,
                                        const std::optional<std::string>& quote_dir = std::nullopt,
                                        double timeout_seconds = COMPILE_SECONDS);

// The error pairs of a failed run's joined output.
ErrorList diag_errors(const core::Regex& diag, std::string_view text);

}  // namespace editor
