// POSIX path text, never resolved against the file system: the normal form
// (repeated separators and "." dropped, ".." kept), the folding normal form
// (".." folded into its parent), join, split, parent and final name.
#pragma once
#include <string>
#include <string_view>
#include <utility>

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

}  // namespace core::paths
