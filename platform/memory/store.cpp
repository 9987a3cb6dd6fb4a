/*
 * Stores notes as JSON files in a project directory and finds them again by name. A name is
 * reduced to a slug, taken_slots lists the files that names of that slug may occupy, and the key
 * kept inside each file decides which one is meant. remember creates the folder, then holds
 * NotesLock from listing the files until the new one is written; recall, forget and load_index
 * take no lock. Nothing is cached between calls, so the folder itself is the shared state. The
 * three note operations turn file errors into error records, while load_index and ensure_dir throw
 * them.
 */
#include "platform/memory/store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "core/errors.h"
#include "core/files.h"
#include "core/hash.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/unicode.h"

namespace memory {

namespace paths = core::paths;
namespace tx = core::text;
using core::Json;

namespace {

constexpr std::string_view kNotesDir = "notes";
constexpr std::string_view kNoteExt = ".json";
// With the dash and the key digits, a project directory's name is at most 48 + 1 + 16 = 65 bytes.
constexpr std::size_t kDirNameCap = 48;
// Changing this, or the label rules, would give existing projects a new directory and leave their
// notes behind in the old one.
constexpr std::size_t kKeyDigits = 16;

bool is_slug_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The readable part of a project directory's name.
std::string dir_label(std::string_view canonical_root) {
  // The cut counts bytes and may split a multi-byte character; that does no harm, as each
  // non-ASCII byte becomes "_" below.
  std::string name = paths::name(canonical_root).substr(0, kDirNameCap);
  for (char& c : name) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '_' || c == '-';
    if (!keep) c = '_';
  }
  return name.empty() ? "root" : name;
}

std::string notes_dir(const std::string& dir) { return paths::join(dir, kNotesDir); }
std::string note_path(const std::string& dir, const std::string& slug) {
  return paths::join(notes_dir(dir), slug + std::string(kNoteExt));
}

Json error(std::string text) { return Json{{"error", std::move(text)}}; }

std::string in_quotes(std::string_view s) {
  std::string out(1, '\'');
  out.append(s).push_back('\'');
  return out;
}

struct Note {
  std::string type, description, body;
  // The name the note was saved under; notes written before names were
  // kept have none.
  std::optional<std::string> key;
};

// The note stored in `path`; nullopt when it is missing or not a note.
// Other read failures raise OSError.
std::optional<Note> read_note(const std::string& path) {
  std::string text;
  try {
    text = core::read_regular_file(path, false);
  } catch (const core::OSError& e) {
    if (e.err == ENOENT) return std::nullopt;
    throw;
  }
  if (!tx::is_valid_utf8(text)) return std::nullopt;
  Json v;
  try {
    v = core::parse_json(text);
  } catch (const core::Error&) {
    return std::nullopt;
  }
  // Gives a pointer into v, or null when v is not an object or the field is absent or not a
  // string. The pointers hold only while v lives, so the Note takes copies.
  const auto field = [&](const char* key) -> const std::string* {
    auto it = v.is_object() ? v.find(key) : v.end();
    return v.is_object() && it != v.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
  };
  const std::string *type = field("type"), *description = field("description"), *body = field("body");
  if (!type || !description || !body) return std::nullopt;
  const std::string* key = field("key");
  return Note{*type, *description, *body, key ? std::optional<std::string>(*key) : std::nullopt};
}

// Notes whose names slug alike get files of their own: the name's slug, then
// the slug with "-2", "-3", ... (cut so that it stays a slug of its cap).
std::string slot(const std::string& s, std::size_t k) {
  if (k == 1) return s;
  std::string tail(1, '-');
  tail += std::to_string(k);
  // For k = 12 the tail "-12" leaves 61 of 64 characters for the base. Dashes at the cut are
  // dropped, since "--" would not survive slug() and note_stems would then ignore the file.
  std::string base = s.substr(0, kSlugCap - std::min(kSlugCap, tail.size()));
  while (!base.empty() && base.back() == '-') base.pop_back();
  return base + tail;
}

// The stems of the note files in the notes folder.
std::vector<std::string> note_stems(const std::string& dir) {
  std::vector<std::string> stems;
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(notes_dir(dir).c_str()), &::closedir);
  // Any failure to open the folder counts as no notes; load_index therefore checks the folder
  // itself first.
  if (!d) return stems;
  while (const dirent* e = ::readdir(d.get())) {
    const std::string_view file = e->d_name;
    if (!tx::ends_with(file, kNoteExt)) continue;
    std::string stem(file.substr(0, file.size() - kNoteExt.size()));
    // Only stems that slug() leaves unchanged count, so "My-Note.json" and "a--b.json" are passed
    // over.
    if (!stem.empty() && slug(stem) == stem) stems.push_back(std::move(stem));
  }
  // readdir promises no order; sorting keeps the index stable from one call to the next.
  std::sort(stems.begin(), stems.end());
  return stems;
}

// The slots of `s` that hold files, in slot order.
std::vector<std::pair<std::size_t, std::string>> taken_slots(const std::vector<std::string>& stems,
                                                             const std::string& s) {
  std::vector<std::pair<std::size_t, std::string>> out;
  for (const std::string& stem : stems) {
    if (stem == s) {
      out.emplace_back(1, stem);
      continue;
    }
    const std::size_t dash = stem.rfind('-');
    // At most seven characters may follow the dash, so k stays below 10,000,000 and cannot
    // overflow when they are digits.
    if (dash == std::string::npos || dash + 1 == stem.size() || stem.size() - dash > 8) continue;
    std::size_t k = 0;
    bool digits = true;
    for (char c : std::string_view(stem).substr(dash + 1)) {
      digits = digits && c >= '0' && c <= '9';
      k = k * 10 + static_cast<std::size_t>(c - '0');
    }
    // Rebuilding the stem rejects near misses: for "build", "build-2" passes, "build-02" gives k =
    // 2 but rebuilds as "build-2", and "build-1" fails because slot 1 is the bare slug.
    if (digits && k >= 2 && slot(s, k) == stem) out.emplace_back(k, stem);
  }
  // Orders by number, not text: "build-10" precedes "build-2" among the stems but follows it here.
  std::sort(out.begin(), out.end());
  return out;
}

// What a name finds among the notes: the note saved under exactly this
// name, else the note filed under the name's own slug (the handle the index
// shows, and every note saved before names were kept).
std::optional<std::string> find_note(const std::string& dir, std::string_view name, const std::string& s) {
  const std::vector<std::string> stems = note_stems(dir);
  bool handle = false;
  for (const auto& [k, stem] : taken_slots(stems, s)) {
    std::optional<Note> note;
    try {
      note = read_note(note_path(dir, stem));
    } catch (const core::OSError&) {
      continue;
    }
    if (!note) continue;
    // An exact key wins in whichever slot it lies. With "Build!" in build and "build?" in build-2,
    // the name "build?" finds build-2, while plain "build" matches no key and falls back to build.
    if (note->key && *note->key == name) return stem;
    // Only remembered, not returned, because a later slot may still hold the exact name.
    handle = handle || k == 1;
  }
  if (handle) return s;
  return std::nullopt;
}

// Two sessions saving notes at once take their slots one after the other:
// the lock is the notes folder's own, so it leaves no file behind.
class NotesLock {
 public:
  // The notes folder must already exist, so ensure_dir has to come first.
  explicit NotesLock(const std::string& dir) {
    const std::string path = notes_dir(dir);
    fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) throw core::OSError(errno, path);
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      // errno is saved before close can change it. The descriptor is closed by hand because a
      // constructor that throws never reaches the destructor.
      const int e = errno;
      ::close(fd_);
      throw core::OSError(e, path);
    }
  }
  ~NotesLock() { ::close(fd_); }
  // A copy would close the same descriptor twice.
  NotesLock(const NotesLock&) = delete;
  NotesLock& operator=(const NotesLock&) = delete;

 private:
  int fd_ = -1;
};

// lstat does not follow links, so even a dangling link marks its slot as occupied.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string failure(std::string_view what, const std::string& slug, const core::OSError& e) {
  return "could not " + std::string(what) + " note " + in_quotes(slug) + ": " + std::strerror(e.err);
}

}  // namespace

std::string state_home() {
  // A relative XDG_STATE_HOME is invalid and ignored.
  const char* xdg = std::getenv("XDG_STATE_HOME");
  // An empty value fails this test as well and falls through to the default.
  if (xdg && xdg[0] == '/') return paths::normal(xdg);
  return paths::join(paths::home_dir(), ".local/state");
}

std::string project_dir(std::string_view state, std::string_view root) {
  const std::string canonical = paths::realpath(root);
  // Hashing the whole canonical path keeps /a/app and /b/app apart, though both are labelled
  // "app".
  const std::string key = core::sha1_hex(canonical).substr(0, kKeyDigits);
  return paths::join(state, "orvane/projects/" + dir_label(canonical) + "-" + key);
}

void ensure_dir(const std::string& dir) {
  // Makes each prefix in turn: "/a/b" gives "/a" at i = 2 and "/a/b" at i = 4. Starting at 1 skips
  // the leading slash.
  for (std::size_t i = 1; i <= dir.size(); ++i) {
    if (i < dir.size() && dir[i] != '/') continue;
    const std::string part = dir.substr(0, i);
    if (::mkdir(part.c_str(), 0700) == 0) {
      // mkdir leaves out what the umask holds back; owner-only is exact.
      if (::chmod(part.c_str(), 0700) != 0) throw core::OSError(errno, part);
    } else if (errno != EEXIST) {
      // EEXIST passes and leaves the existing entry's mode alone.
      throw core::OSError(errno, part);
    }
  }
  // mkdir reports EEXIST for a plain file too, so the final path is checked; stat follows links,
  // so a link to a directory is accepted.
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) throw core::OSError(errno, dir);
  if (!S_ISDIR(st.st_mode)) throw core::OSError(EEXIST, dir);
}

std::string slug(std::string_view name) {
  const std::string lower = tx::lower_full(name);
  std::string out;
  bool gap = false;
  for (char c : lower) {
    if (!is_slug_char(c)) {
      // A gap counts only after some output, so no slug starts with a dash, and a run of other
      // characters yields one: "Fix: the  Build!" becomes "fix-the-build".
      gap = !out.empty();
      continue;
    }
    if (out.size() >= kSlugCap) break;
    if (gap) {
      out += '-';
      gap = false;
      // The dash itself may fill the last place; it is then stripped below, leaving 63 characters.
      if (out.size() >= kSlugCap) break;
    }
    out += c;
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

Json remember(const std::string& dir, std::string_view name, std::string_view description, std::string_view body,
              std::string_view type) {
  if (std::find(kTypes.begin(), kTypes.end(), type) == kTypes.end()) {
    std::vector<std::string_view> types(kTypes.begin(), kTypes.end());
    return error("type must be one of " + tx::join(types, ", ") + ", not " + in_quotes(type));
  }
  const std::string s = slug(name);
  if (s.empty()) return error("a note name needs a letter or a digit, not " + in_quotes(name));
  try {
    ensure_dir(notes_dir(dir));
    NotesLock lock(dir);
    // The note of this very name (or of the handle given as the name) is
    // updated; another name that slugs alike gets the next free slot.
    std::string stem;
    bool updated = false;
    // Listed under the lock, so another session's remember cannot claim the same free slot between
    // this look and the write.
    const std::vector<std::string> stems = note_stems(dir);
    const auto taken = taken_slots(stems, s);
    for (const auto& [k, candidate] : taken) {
      std::optional<Note> note;
      try {
        note = read_note(note_path(dir, candidate));
      } catch (const core::OSError&) {
        continue;
      }
      // A note is this one when its key equals the name, when the name is its file stem, or when
      // it has no key and sits in the slug's first slot.
      const bool mine = note && ((note->key && *note->key == name) || candidate == name || (!note->key && k == 1));
      if (mine) {
        stem = candidate;
        updated = true;
        break;
      }
    }
    // Asks the disk rather than the taken list, so an unreadable file or one that is not a note is
    // stepped over, not overwritten.
    for (std::size_t k = 1; stem.empty(); ++k) {
      const std::string candidate = slot(s, k);
      if (!exists(note_path(dir, candidate))) stem = candidate;
    }
    Json note = Json::object();
    note["name"] = stem;
    // The name as given, which find_note compares later; "name" above holds the file stem instead.
    note["key"] = name;
    note["type"] = type;
    note["description"] = description;
    note["body"] = body;
    core::atomic_write(note_path(dir, stem), core::dumps(note, core::DumpOptions::indented(2, false)) + "\n", 0600);
    return Json{{"saved", stem}, {"type", type}, {"updated", updated}};
  } catch (const core::OSError& e) {
    return error(failure("save", s, e));
  }
}

Json recall(const std::string& dir, std::string_view name) {
  const std::string s = slug(name);
  if (s.empty()) return error("a note name needs a letter or a digit, not " + in_quotes(name));
  try {
    // find_note skips files it cannot read, so falling back to the slug's own path lets read_note
    // report the actual failure.
    const std::string stem = find_note(dir, name, s).value_or(s);
    const std::optional<Note> note = read_note(note_path(dir, stem));
    if (!note) return error("no note named " + in_quotes(s));
    return Json{{"name", stem}, {"type", note->type}, {"description", note->description}, {"body", note->body}};
  } catch (const core::OSError& e) {
    return error(failure("read", s, e));
  }
}

Json forget(const std::string& dir, std::string_view name) {
  const std::string s = slug(name);
  if (s.empty()) return error("a note name needs a letter or a digit, not " + in_quotes(name));
  // When no note matches, the slug's own path is tried, and unlink tells a missing file from a
  // failed delete.
  const std::string stem = find_note(dir, name, s).value_or(s);
  const std::string path = note_path(dir, stem);
  if (::unlink(path.c_str()) != 0) {
    if (errno == ENOENT) return error("no note named " + in_quotes(s));
    return error(failure("delete", stem, core::OSError(errno, path)));
  }
  return Json{{"forgotten", stem}};
}

std::string load_index(const std::string& dir) {
  const std::string folder = notes_dir(dir);
  // Opened just to tell a missing folder, which means an empty index, from one that cannot be
  // read; note_stems reports both as empty.
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(folder.c_str()), &::closedir);
  if (!d) {
    if (errno == ENOENT || errno == ENOTDIR) return "";
    throw core::OSError(errno, folder);
  }
  d.reset();
  const std::vector<std::string> slugs = note_stems(dir);
  std::vector<std::string> lines;
  for (const std::string& s : slugs) {
    std::optional<Note> note;
    try {
      note = read_note(note_path(dir, s));
    } catch (const core::OSError&) {
      continue;  // a link or a folder in place of a note
    }
    if (!note) continue;
    std::string line = "- " + s + " (" + note->type + ")";
    // Folding white space first keeps a description with line breaks on one line and makes the cap
    // count the folded text.
    const std::string description = tx::cap_dots(tx::collapse_ws(note->description), kIndexDescriptionCap);
    if (!description.empty()) line += ": " + description;
    lines.push_back(std::move(line));
  }
  return tx::join(lines, "\n");
}

}  // namespace memory
