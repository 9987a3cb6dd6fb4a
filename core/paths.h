// POSIX path text: the normal form (repeated separators and "." dropped, ".."
// kept), the folding normal form (".." folded into its parent), join, split,
// parent, final name and the path relative to a folder. Only the last block
// (current and home directory, absolute and canonical forms) consults the
// process or the file system.
#pragma once
#include <string>
#include <string_view>
#include <optional>
#include <utility>
#include <vector>

namespace core::paths {

// Repeated separators and "." components dropped, no trailing separator,
// ".." kept, "." for an empty path. Exactly two leading separators stay
// apart; one or three and more are "/".
std::string normal(std::string_view path);

// As normal(), and each ".." folds into the component before it (none above
// the root; leading ones of a relative path stay).
std::string normpath(std::string_view path);

// `b` after `a` with one separator between; an absolute `b` replaces `a`.
std::string join(std::string_view a, std::string_view b);

// (head, tail) around the last separator; the head loses its trailing
// separators unless it is all separators.
std::pair<std::string, std::string> split(std::string_view path);

// The last component of the normal form ("" for ".", "/" and "//").
std::string name(std::string_view path);

// The parent of the normal form ("." for a bare name; a root is its own).
std::string parent(std::string_view path);

// Components as pure paths see them: empty and "." parts dropped, ".." kept.
struct Parts {
  bool absolute = false;
  std::vector<std::string_view> parts;  // views into the path given
};
Parts parts(std::string_view path);

// Whether `path` is `base` or below it, component by component (no ".." folding).
bool within(const Parts& path, const Parts& base);

// `path` relative to `base` ("." for the folder itself), or nullopt when it is
// not below it; one absolute and one relative path are never below each other.
std::optional<std::string> relative_to(std::string_view path, std::string_view base);

// ---- forms that consult the process or the file system ----

// The current directory; OSError when it is gone.
std::string cwd();

// The user's home directory: $HOME when set and not empty, else the password
// entry's; OSError when there is neither.
std::string home_dir();

// The host's os.path.abspath: absolute against the current directory, then
// normpath (links are not resolved).
std::string abspath(std::string_view path);

// The host's os.path.realpath, non-strict: absolute, every symbolic link
// resolved, "." and ".." folded, repeated separators dropped; components that
// do not exist stay as written, and a link loop is left unresolved from the
// loop on. A path holding a NUL byte raises ValueError.
std::string realpath(std::string_view path);

// Whether `path` lies inside `root` (is it or below it) once both are fully
// resolved: every link followed, "." and ".." folded, made absolute. A side
// that does not resolve (missing, a NUL in it, a chain of more than 40 links
// or a loop) counts as outside. The one test for reads confined to a tree.
bool inside_root(std::string_view path, std::string_view root);

// An absolute `path` as a path relative to `root` when it lies inside it,
// as spelled (".." folded) or once both are resolved; "." for the root
// itself, nullopt for a relative path or one outside. Only a spelling: the
// caller still confines what it opens.
std::optional<std::string> relative_inside(std::string_view path, std::string_view root);

}  // namespace core::paths
