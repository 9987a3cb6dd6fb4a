// The write primitives: block edits addressed by lines or by an anchor, file
// creation and deletion, each confined to the project root. Paths are
// file-system bytes; the paths inside messages and results are their host
// text (text::fsdecode). Results are `EditResult` maps; refusals are maps with
// an "error" key, failures of the file system raise core::OSError.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/json.h"

namespace editor {

// The syntax verdict of a written file (text or null), given the file's path
// and its text before the write (null for a new file).
using SyntaxCheck =
    std::function<std::optional<std::string>(const std::string& abs_path, const std::optional<std::string>& before_text)>;

// One block edit of apply_block.
struct BlockEdit {
  std::optional<std::int64_t> start_line;
  std::optional<std::int64_t> end_line;
  std::string content;
  std::string mode = "replace";
  std::optional<std::string> anchor;
};

// A verdict that lets a write stand: none, empty or "ok".
bool verdict_passes(const std::optional<std::string>& verdict);

// The agent's transaction around one write, kept by the caller that holds
// the write's snapshot. The candidate text's verdict comes first, from a
// private copy under the file's own name, so broken syntax never reaches the
// file: a candidate that fails is not written, and the result is the same as
// if it had been (the syntax gate undoes such a write anyway). Once the
// candidate passed, `before_commit` runs with the result before the file
// changes (the ledger step is recorded first); what it throws fails the
// write with nothing changed.
struct Transaction {
  std::function<void(const core::Json& result)> before_commit;
  // Filled by the write: whether the file was written, the SHA-1 of the
  // bytes written, and the folders create_file made (outermost first).
  bool wrote = false;
  std::string written_digest;
  std::vector<std::string> made_dirs;
};

core::Json apply_block(std::string_view root, const std::string& abs_path, const BlockEdit& edit,
                       const SyntaxCheck& check, Transaction* tx = nullptr);
// A path that is a symbolic link (a dangling one too) is refused: a creation
// never writes through a link.
core::Json create_file(std::string_view root, const std::string& abs_path, std::string_view content,
                       const SyntaxCheck& check, Transaction* tx = nullptr);
core::Json delete_file(std::string_view root, const std::string& abs_path);

// The line model: the text split after every line boundary of the host's
// str.splitlines, each line keeping its terminator.
std::vector<std::string_view> split_lines(std::string_view text);
// The block of `content`: its lines, the last one ending with LF.
std::vector<std::string> block_lines(std::string_view content);

// Something exists at `path`, links followed (a broken link is nothing).
bool exists(const std::string& path);
// `path` itself is a symbolic link.
bool is_link(const std::string& path);
// A regular file's text as the editor reads it: strict UTF-8 (else
// core::UnicodeDecodeError), CR LF and lone CR as LF. Anything but a regular
// file raises OSError rather than blocking.
std::string read_file_text(const std::string& path);
// The same text and, when reading changed them (CR line ends), the file's
// exact bytes.
struct FileText {
  std::string text;
  std::optional<std::string> exact;
};
FileText read_file_exact(const std::string& path);
// The host's str() of an OSError with this errno and file name.
std::string os_error_text(const core::OSError& e);
// "could not delete <path>: <the error>".
std::string could_not_delete(const std::string& path, const core::OSError& e);

}  // namespace editor
