/*
 * Builds edited file text in memory, and creates or deletes entries, after checking the path
 * against a root folder. apply_block and create_file share one pattern: without a Transaction they
 * write the file and then run the syntax check on it; with one, the check runs first on a scratch
 * copy, then before_commit, then the write, and the Transaction's fields are filled last. Deletion
 * works out which directory entry is meant, looks for .git in its path and tree, and only then
 * removes it. Refused requests come back as a map with an "error" key, and delete_file turns
 * file-system errors from the removal into one as well.
 */
#include "editor/apply.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "core/files.h"
#include "core/hash.h"
#include "core/paths.h"
#include "core/quote.h"
#include "core/tempdir.h"
#include "core/text.h"
#include "editor/locate.h"

namespace editor {

namespace {

using core::Json;

constexpr std::string_view kEscapes = "path escapes the project root";
constexpr std::string_view kGitDir = ".git";

Json error_result(std::string message) {
  Json out = Json::object();
  out["error"] = std::move(message);
  return out;
}

// Removes the folders a creation made, innermost first, while they are empty.
void remove_made_dirs(const std::vector<std::string>& made) {
  // rmdir takes only empty folders, so the inner ones go first; a folder that stays keeps its
  // parents from being empty, so the first failure ends the loop.
  for (auto it = made.rbegin(); it != made.rend(); ++it)
    if (::rmdir(it->c_str()) != 0) return;
}

enum class Mode { kReplace, kInsertBefore, kInsertAfter };

std::optional<Mode> mode_of(std::string_view mode) {
  if (mode == "replace") return Mode::kReplace;
  if (mode == "insert_before") return Mode::kInsertBefore;
  if (mode == "insert_after") return Mode::kInsertAfter;
  return std::nullopt;
}

std::size_t count_lf(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

// Drops a single LF; other line boundaries kept by split_lines stay in the text.
std::string_view without_lf(std::string_view line) {
  return core::text::ends_with(line, "\n") ? line.substr(0, line.size() - 1) : line;
}

bool is_dir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p of `dir`: every missing ancestor made; existing folders are fine.
// The folders it made, outermost first.
std::vector<std::string> make_dirs(const std::string& dir) {
  // Collected innermost first, created in reverse. For /r/a/b with only /r present, missing holds
  // /r/a/b then /r/a, and mkdir makes /r/a before /r/a/b.
  std::vector<std::string> missing;
  for (std::string p = dir; !p.empty() && !exists(p);) {
    missing.push_back(p);
    auto [head, tail] = core::paths::split(p);
    // With a trailing slash the first split only takes off the slash, so a second one is needed to
    // reach the parent.
    if (tail.empty()) head = core::paths::split(head).first;
    // A path that is its own parent would keep the loop going for good.
    if (head == p) break;
    p = head;
  }
  // Something other than a folder in the way, as mkdir reports it.
  if (missing.empty() && !is_dir(dir)) throw core::OSError(EEXIST, dir);
  std::vector<std::string> made;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0777) == 0) {
      made.push_back(*it);
      continue;
    }
    // Saved at once, because the stat inside is_dir may overwrite errno. A folder that turned up
    // in the meantime is accepted but left out of made, so an undo removes just what this call
    // created.
    const int e = errno;
    if (!is_dir(*it)) {
      remove_made_dirs(made);
      throw core::OSError(e, *it);
    }
  }
  // The new entries are on disk with the file that goes in them.
  for (const std::string& d : made) core::fsync_dir(core::paths::parent(d));
  return made;
}

// The verdict of `text` as the file at abs_path, from a private copy under
// the same name: the file itself is not touched.
std::optional<std::string> candidate_verdict(const std::string& abs_path, std::string_view text,
                                             const std::optional<std::string>& before, const SyntaxCheck& check) {
  core::TempDir scratch("orvane-check-");
  std::string name = core::paths::name(abs_path);
  if (name.empty() || name == "." || name == "..") name = "candidate";
  const std::string copy = core::paths::join(scratch.path(), name);
  // A scratch copy: written plainly, neither synced nor kept.
  const int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw core::OSError(errno, copy);
  std::size_t done = 0;
  // write may take only part of the text, so the loop goes on from done; a call interrupted by a
  // signal is repeated.
  while (done < text.size()) {
    const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      const int e = errno;
      ::close(fd);
      throw core::OSError(e, copy);
    }
    done += static_cast<std::size_t>(w);
  }
  ::close(fd);
  // The copy is complete and closed by now; scratch has to stay in scope until the check returns.
  return check(copy, before);
}

Json edit_result(Json replaced, std::int64_t at, const std::optional<std::string>& verdict) {
  Json out = Json::object();
  out["replaced"] = std::move(replaced);
  out["at"] = at;
  out["syntax"] = verdict ? Json(*verdict) : Json(nullptr);
  return out;
}

// The entry a deletion of `path` removes: its parent made canonical, then its
// last component, so a link is the link itself. A path ending in "." or ".."
// names a folder, made canonical whole.
std::string entry_of(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  // In link/x the link is resolved as part of the parent; in a path ending in link it stays
  // unresolved, so lstat and unlink act on the link and not on its target.
  auto [head, tail] = core::paths::split(p);
  if (tail.empty() || tail == "." || tail == "..") return core::paths::realpath(p);
  const std::string parent = core::paths::realpath(head.empty() ? "." : head);
  return core::paths::join(parent, tail);
}

// Compares whole components: a/.git/config matches, a/.gitignore does not.
bool names_git_dir(std::string_view relative) {
  for (std::string_view part : core::paths::parts(relative).parts)
    if (part == kGitDir) return true;
  return false;
}

// A folder open for a walk that follows no links, with its entry names.
struct Folder {
  // Owned by this object. Entries are examined, opened and removed relative to it, while path
  // serves the error messages.
  int fd = -1;
  std::string path;
  std::vector<std::string> names;
  // Index of the next name to visit; the folder is done when it equals names.size().
  std::size_t next = 0;

  Folder(int dir_fd, const std::string& name, std::string full) : path(std::move(full)) {
    // O_NOFOLLOW makes the open fail on a link, also when a folder was replaced by one after
    // holds_folder looked at it.
    fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) throw core::OSError(errno, path);
    // fdopendir takes over its descriptor and closedir closes it, so the listing uses a duplicate
    // and fd stays open for the calls relative to it.
    const int list_fd = ::dup(fd);
    DIR* d = list_fd < 0 ? nullptr : ::fdopendir(list_fd);
    if (!d) {
      const int e = errno;
      // The destructor does not run when the constructor throws, so the failure paths close their
      // descriptors by hand.
      if (list_fd >= 0) ::close(list_fd);
      ::close(fd);
      throw core::OSError(e, path);
    }
    // readdir returns null both at the end and on an error. Only errno tells the two apart, so it
    // is cleared before the loop and saved before closedir can change it.
    errno = 0;
    while (const dirent* ent = ::readdir(d)) {
      const std::string_view n = ent->d_name;
      if (n != "." && n != "..") names.emplace_back(n);
    }
    const int e = errno;
    ::closedir(d);
    if (e != 0) {
      ::close(fd);
      throw core::OSError(e, path);
    }
  }
  // A copy would close the same descriptor a second time.
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder() {
    if (fd >= 0) ::close(fd);
  }

  std::string child(const std::string& name) const { return path + "/" + name; }
  // The entry `name` is a folder (not a link to one).
  bool holds_folder(const std::string& name) const {
    struct stat st {};
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) throw core::OSError(errno, child(name));
    return S_ISDIR(st.st_mode);
  }
};

// Whether the tree of the folder `dir` holds an entry named ".git".
bool tree_holds_git(const std::string& dir) {
  // An explicit stack instead of recursion: depth costs heap memory and one open descriptor per
  // level. The folders sit behind unique_ptr so that references into the top one stay valid when
  // push_back moves the vector's elements.
  std::vector<std::unique_ptr<Folder>> stack;
  stack.push_back(std::make_unique<Folder>(AT_FDCWD, dir, dir));
  while (!stack.empty()) {
    Folder& top = *stack.back();
    if (top.next == top.names.size()) {
      stack.pop_back();
      continue;
    }
    const std::string& name = top.names[top.next++];
    // The name is tested before the type, so a .git file counts as much as a .git folder.
    if (name == kGitDir) return true;
    if (top.holds_folder(name)) stack.push_back(std::make_unique<Folder>(top.fd, name, top.child(name)));
  }
  return false;
}

// Removes the folder `dir` and everything below it, following no links; the
// first failure stops the removal and raises.
void remove_tree(const std::string& dir) {
  std::vector<std::unique_ptr<Folder>> stack;
  std::vector<std::string> names;  // each open folder's name in its parent
  stack.push_back(std::make_unique<Folder>(AT_FDCWD, dir, dir));
  names.push_back(dir);
  while (!stack.empty()) {
    Folder& top = *stack.back();
    // Everything inside is gone, so the folder itself can go. Its name and path are copied first
    // because the pops destroy the originals; popping also closes its descriptor.
    if (top.next == top.names.size()) {
      const std::string name = names.back();
      const std::string path = top.path;
      stack.pop_back();
      names.pop_back();
      // The parent is now on top of the stack and the folder is removed by name within it; the
      // outermost one has no open parent and goes by path. For d/a/f the order is f, a, d.
      const int rc = stack.empty() ? ::rmdir(dir.c_str()) : ::unlinkat(stack.back()->fd, name.c_str(), AT_REMOVEDIR);
      if (rc != 0) throw core::OSError(errno, path);
      continue;
    }
    const std::string& name = top.names[top.next++];
    // A link to a folder does not count as a folder here, so it is unlinked and its target is left
    // alone.
    if (top.holds_folder(name)) {
      stack.push_back(std::make_unique<Folder>(top.fd, name, top.child(name)));
      names.push_back(name);
    } else if (::unlinkat(top.fd, name.c_str(), 0) != 0) {
      throw core::OSError(errno, top.child(name));
    }
  }
}

// Removes the entry (a link as the link itself); its kind, "file" or "directory".
std::string remove_entry(const std::string& entry) {
  struct stat st {};
  if (::lstat(entry.c_str(), &st) != 0) throw core::OSError(errno, entry);
  if (S_ISLNK(st.st_mode)) {
    // A link to a folder is never removed recursively.
    if (is_dir(entry)) throw core::OSError(ELOOP, entry);
  } else if (S_ISDIR(st.st_mode)) {
    remove_tree(entry);
    return "directory";
  }
  if (::unlink(entry.c_str()) != 0) throw core::OSError(errno, entry);
  return "file";
}

}  // namespace

bool verdict_passes(const std::optional<std::string>& verdict) {
  return !verdict || verdict->empty() || *verdict == "ok";
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool is_link(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string read_file_text(const std::string& path) { return read_file_exact(path).text; }

FileText read_file_exact(const std::string& path) {
  std::string bytes = core::read_regular_file(path);
  // Checked before the newlines are changed, so the error carries the bytes as they were read.
  if (!core::text::is_valid_utf8(bytes)) throw core::UnicodeDecodeError(std::move(bytes));
  FileText out;
  out.text = core::text::normalize_newlines(bytes);
  // Left unset when normalising changed nothing, so its presence alone tells that the bytes read
  // differ from text.
  if (out.text != bytes) out.exact = std::move(bytes);
  return out;
}

std::string os_error_text(const core::OSError& e) {
  std::string out = "[Errno " + std::to_string(e.err) + "] " + std::strerror(e.err);
  if (!e.filename.empty()) out += ": " + core::text::quoted(core::text::fsdecode(e.filename));
  return out;
}

std::string could_not_delete(const std::string& path, const core::OSError& e) {
  return "could not delete " + path + ": " + os_error_text(e);
}

std::vector<std::string_view> split_lines(std::string_view text) { return core::text::splitlines(text, true); }

std::vector<std::string> block_lines(std::string_view content) {
  std::vector<std::string> out;
  for (std::string_view line : split_lines(content)) out.emplace_back(line);
  // "a\nb" gives "a\n" and "b\n". Empty content gives no lines at all, which turns a replace into
  // a plain removal of lines.
  if (!out.empty() && !core::text::ends_with(out.back(), "\n")) out.back() += '\n';
  return out;
}

Json apply_block(std::string_view root, const std::string& abs_path, const BlockEdit& edit,
                 const SyntaxCheck& check, Transaction* tx) {
  if (!within_root(root, abs_path)) return error_result(std::string(kEscapes));
  const std::string shown = core::text::fsdecode(abs_path);
  if (!exists(abs_path)) return error_result(shown + " does not exist (create_file makes new files)");
  const std::optional<Mode> mode = mode_of(edit.mode);
  if (!mode) return error_result("unknown mode '" + edit.mode + "' (replace | insert_before | insert_after)");
  const std::string before = read_file_text(abs_path);

  std::optional<std::int64_t> start = edit.start_line;
  std::optional<std::int64_t> end = edit.end_line;
  // A non-empty anchor takes precedence over start_line. An empty one must count as none: find
  // would match it at once and the search position would never advance.
  if (edit.anchor && !edit.anchor->empty()) {
    const std::string& anchor = *edit.anchor;
    std::size_t count = 0;
    std::size_t first = std::string::npos;
    for (std::size_t at = before.find(anchor); at != std::string::npos; at = before.find(anchor, at + anchor.size())) {
      if (count++ == 0) first = at;
    }
    if (count == 0)
      return error_result(
          "anchor not found in the file's current text -- re-read the region (it may have changed) or address by line "
          "number");
    if (count > 1)
      return error_result("anchor occurs " + std::to_string(count) +
                          " times -- include more surrounding text so it matches exactly once");
    const auto a_first = static_cast<std::int64_t>(1 + count_lf(std::string_view(before).substr(0, first)));
    const auto a_last = a_first + static_cast<std::int64_t>(count_lf(anchor));
    if (*mode == Mode::kReplace) {
      start = a_first;
      end = a_last;
    } else {
      start = *mode == Mode::kInsertBefore ? a_first : a_last;
    }
  }
  if (!start) return error_result("give either start_line or anchor");

  const std::vector<std::string_view> lines = split_lines(before);
  const auto n = static_cast<std::int64_t>(lines.size());
  const std::int64_t highest = *mode == Mode::kInsertBefore ? n + 1 : n;
  if (*start < 1 || *start > highest)
    return error_result("start_line " + std::to_string(*start) + " is out of range (file has " + std::to_string(n) +
                        " lines)");
  // Without an end line a replace covers just the start line; the insert modes make no use of
  // last.
  const std::int64_t last = end.value_or(*start);
  if (*mode == Mode::kReplace && (last < *start || last > n))
    return error_result("end_line " + std::to_string(last) + " is out of range (start " + std::to_string(*start) +
                        ", file has " + std::to_string(n) + " lines)");

  const std::vector<std::string> block = block_lines(edit.content);
  // The lines [0, keep) stay before the block, [resume, n) after it.
  const auto s = static_cast<std::size_t>(*start - 1);
  const std::size_t keep = *mode == Mode::kInsertAfter ? s + 1 : s;
  const std::size_t resume = *mode == Mode::kReplace ? static_cast<std::size_t>(last) : keep;
  // A block below a last line without LF starts on a line of its own.
  const bool pad_last = !block.empty() && n > 0 && keep == lines.size() && !core::text::ends_with(lines.back(), "\n");

  std::string text;
  text.reserve(before.size() + edit.content.size() + 1);
  for (std::size_t i = 0; i < keep; ++i) text += lines[i];
  if (pad_last) text += '\n';
  for (const std::string& line : block) text += line;
  for (std::size_t i = resume; i < lines.size(); ++i) text += lines[i];

  Json replaced = Json::array();
  // The insert modes have keep equal to resume, so their array stays empty.
  for (std::size_t i = keep; i < resume; ++i) replaced.push_back(std::string(without_lf(lines[i])));

  if (!tx) {
    // Without a transaction the write comes first and stands whatever the verdict says; the check
    // then reads the real file.
    core::atomic_write(abs_path, text);
    return edit_result(std::move(replaced), *start, check(abs_path, before));
  }
  const std::optional<std::string> verdict = candidate_verdict(abs_path, text, before, check);
  Json out = edit_result(std::move(replaced), *start, verdict);
  // A failing candidate returns before before_commit and the write, and leaves the transaction's
  // fields untouched.
  if (!verdict_passes(verdict)) return out;
  if (tx->before_commit) tx->before_commit(out);
  core::atomic_write(abs_path, text);
  // Set only after atomic_write has returned, so a write that throws is not reported as done.
  tx->wrote = true;
  tx->written_digest = core::sha1_hex(text);
  return out;
}

Json create_file(std::string_view root, const std::string& abs_path, std::string_view content,
                 const SyntaxCheck& check, Transaction* tx) {
  if (!within_root(root, abs_path)) return error_result(std::string(kEscapes));
  const std::string shown = core::text::fsdecode(abs_path);
  // exists follows links and sees nothing behind a dangling one, so this case needs its own test
  // before the general one.
  if (is_link(abs_path) && !exists(abs_path))
    return error_result(shown + " is a symbolic link to nothing -- create_file makes new files and never writes "
                                "through a link");
  if (exists(abs_path)) return error_result(shown + " already exists -- use edit_lines to change it");
  const auto creation = [&](const std::optional<std::string>& verdict) {
    Json out = Json::object();
    out["created"] = shown;
    out["syntax"] = verdict ? Json(*verdict) : Json(nullptr);
    return out;
  };
  if (!tx) {
    make_dirs(core::paths::split(abs_path).first);
    core::atomic_write(abs_path, content);
    return creation(check(abs_path, std::nullopt));
  }
  const std::optional<std::string> verdict = candidate_verdict(abs_path, content, std::nullopt, check);
  Json out = creation(verdict);
  if (!verdict_passes(verdict)) return out;
  // Made only once the check has passed, so a rejected candidate leaves no new folders behind.
  const std::vector<std::string> made = make_dirs(core::paths::split(abs_path).first);
  try {
    if (tx->before_commit) tx->before_commit(out);
    core::atomic_write(abs_path, content);
  } catch (...) {
    // Reached when before_commit or the write throws: the new folders are taken away again and the
    // caller still gets the original exception.
    remove_made_dirs(made);
    throw;
  }
  tx->wrote = true;
  tx->written_digest = core::sha1_hex(content);
  tx->made_dirs = made;
  return out;
}

Json delete_file(std::string_view root, const std::string& abs_path) {
  if (!within_root(root, abs_path)) return error_result(std::string(kEscapes));
  const std::string shown = core::text::fsdecode(abs_path);
  // Canonically equal: each lies within the other.
  if (within_root(abs_path, root))
    return error_result(shown + " is the project root -- delete_file removes only what lies below it");
  if (!exists(abs_path)) return error_result(shown + " does not exist");
  try {
    // Version-control history is never removed: not the .git entry, nothing
    // inside one, no folder holding one.
    const std::string entry = entry_of(abs_path);
    // Tests the entry and not the path as given, because entry_of leaves a link in last place
    // unresolved.
    const std::optional<std::string> below = core::paths::relative_to(entry, core::paths::realpath(root));
    if (!below) return error_result(std::string(kEscapes));
    struct stat st {};
    // lstat keeps a link to a folder from counting as a folder, so its target's tree is not
    // searched.
    const bool folder = ::lstat(entry.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    // The names in the path cover .git itself and whatever lies inside one; the tree walk covers
    // folders that hold one further down.
    if (names_git_dir(*below) || (folder && tree_holds_git(entry)))
      return error_result(shown + " is or holds a repository's .git -- delete_file does not remove version-control "
                                  "history");
    Json out = Json::object();
    out["deleted"] = shown;
    // Removal of a folder stops at the first failure, which the handler below turns into an error
    // result; entries already removed by then stay removed.
    out["was"] = remove_entry(entry);
    return out;
  } catch (const core::OSError& e) {
    return error_result(could_not_delete(shown, e));
  }
}

}  // namespace editor
