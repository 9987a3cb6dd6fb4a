// The session diff: the unified diff of one file against its first-touch
// text, over every file a chat session touched, with the line matcher the
// diffs are made of.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace editor {

// A run of equal lines: a[a, a + size) equals b[b, b + size).
struct LineRun {
  std::size_t a = 0;
  std::size_t b = 0;
  std::size_t size = 0;
  bool operator==(const LineRun&) const = default;
};

enum class OpTag { equal, replace, erase, insert };

// One step from the old lines to the new: a[i1, i2) becomes b[j1, j2).
struct LineOp {
  OpTag tag;
  std::size_t i1, i2, j1, j2;
  bool operator==(const LineOp&) const = default;
};

// Matches two lists of lines, compared as whole texts. The lines are viewed,
// not copied: they must outlive the matcher.
class LineMatcher {
 public:
  LineMatcher(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b);

  // The longest run inside the window a[alo, ahi) by b[blo, bhi): only a
  // strictly longer run replaces the best, so the earliest in a (then in b)
  // wins; then extended over equal neighbours, popular lines included.
  LineRun longest_match(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi);
  // The runs of the recursive split, sorted, adjacent runs merged, ended by
  // the empty run at (len a, len b).
  std::vector<LineRun> matching_blocks();
  std::vector<LineOp> operations();
  // The operations in hunks with `context` lines of context around changes.
  std::vector<std::vector<LineOp>> hunks(std::size_t context = 3);

 private:
  std::vector<int> a_;  // line ids; -1 for a line that b lacks
  std::vector<int> b_;
  // Positions of each id in b, ascending (empty for a popular line).
  std::vector<std::size_t> index_start_;
  std::vector<std::size_t> index_pos_;
  // Run lengths ending at (i, j) of the current and previous row, valid
  // where the row stamp matches; two slots alternate by row.
  std::vector<std::size_t> run_len_[2];
  std::vector<std::size_t> run_row_[2];
  std::size_t row_ = 1;
};

// The last component of a path: the text after its last "/" or "\".
std::string_view file_name(std::string_view path);

// The unified diff of one file (3 lines of context, headers "a/<name>" and
// "b/<name>", no line terminators): "" when both texts split into the same
// lines. A missing old text counts as the empty text.
std::string unified_diff(const std::optional<std::string>& old_text, std::string_view new_text,
                         std::string_view path);

struct TouchedFile {
  std::string path;     // the table's key, as text
  std::string fs_path;  // the same path as file-system bytes
  std::optional<std::string> first_text;  // none: created during the session
};

// Every touched file's first-touch text against its text on disk now, one
// section per file whose lines changed, in code-point order of the paths,
// joined by an empty line. A file that cannot be read counts as empty; one
// that is not UTF-8 raises core::UnicodeDecodeError.
std::string session_diff(std::vector<TouchedFile> touched);

}  // namespace editor
