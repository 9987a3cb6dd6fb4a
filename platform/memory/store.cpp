#include "platform/memory/store.h"

#include <dirent.h>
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
constexpr std::size_t kDirNameCap = 48;
constexpr std::size_t kKeyDigits = 16;

bool is_slug_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The readable part of a project directory's name.
std::string dir_label(std::string_view canonical_root) {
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
  const auto field = [&](const char* key) -> const std::string* {
    auto it = v.is_object() ? v.find(key) : v.end();
    return v.is_object() && it != v.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
  };
  const std::string *type = field("type"), *description = field("description"), *body = field("body");
  if (!type || !description || !body) return std::nullopt;
  return Note{*type, *description, *body};
}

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
  if (xdg && xdg[0] == '/') return paths::normal(xdg);
  return paths::join(paths::home_dir(), ".local/state");
}

std::string project_dir(std::string_view state, std::string_view root) {
  const std::string canonical = paths::realpath(root);
  const std::string key = core::sha1_hex(canonical).substr(0, kKeyDigits);
  return paths::join(state, "orvane/projects/" + dir_label(canonical) + "-" + key);
}

void ensure_dir(const std::string& dir) {
  for (std::size_t i = 1; i <= dir.size(); ++i) {
    if (i < dir.size() && dir[i] != '/') continue;
    const std::string part = dir.substr(0, i);
    if (::mkdir(part.c_str(), 0700) == 0) {
      // mkdir leaves out what the umask holds back; owner-only is exact.
      if (::chmod(part.c_str(), 0700) != 0) throw core::OSError(errno, part);
    } else if (errno != EEXIST) {
      throw core::OSError(errno, part);
    }
  }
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
      gap = !out.empty();
      continue;
    }
    if (out.size() >= kSlugCap) break;
    if (gap) {
      out += '-';
      gap = false;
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
  const std::string path = note_path(dir, s);
  Json note = Json::object();
  note["name"] = s;
  note["type"] = type;
  note["description"] = description;
  note["body"] = body;
  try {
    ensure_dir(notes_dir(dir));
    const bool updated = exists(path);
    core::atomic_write(path, core::dumps(note, core::DumpOptions::indented(2, false)) + "\n", 0600);
    return Json{{"saved", s}, {"type", type}, {"updated", updated}};
  } catch (const core::OSError& e) {
    return error(failure("save", s, e));
  }
}

Json recall(const std::string& dir, std::string_view name) {
  const std::string s = slug(name);
  if (s.empty()) return error("a note name needs a letter or a digit, not " + in_quotes(name));
  try {
    const std::optional<Note> note = read_note(note_path(dir, s));
    if (!note) return error("no note named " + in_quotes(s));
    return Json{{"name", s}, {"type", note->type}, {"description", note->description}, {"body", note->body}};
  } catch (const core::OSError& e) {
    return error(failure("read", s, e));
  }
}

Json forget(const std::string& dir, std::string_view name) {
  const std::string s = slug(name);
  if (s.empty()) return error("a note name needs a letter or a digit, not " + in_quotes(name));
  const std::string path = note_path(dir, s);
  if (::unlink(path.c_str()) != 0) {
    if (errno == ENOENT) return error("no note named " + in_quotes(s));
    return error(failure("delete", s, core::OSError(errno, path)));
  }
  return Json{{"forgotten", s}};
}

std::string load_index(const std::string& dir) {
  const std::string folder = notes_dir(dir);
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(folder.c_str()), &::closedir);
  if (!d) {
    if (errno == ENOENT || errno == ENOTDIR) return "";
    throw core::OSError(errno, folder);
  }
  std::vector<std::string> slugs;
  while (const dirent* e = ::readdir(d.get())) {
    const std::string_view file = e->d_name;
    if (!tx::ends_with(file, kNoteExt)) continue;
    const std::string stem(file.substr(0, file.size() - kNoteExt.size()));
    if (!stem.empty() && slug(stem) == stem) slugs.push_back(stem);
  }
  std::sort(slugs.begin(), slugs.end());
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
    const std::string description = tx::cap_dots(tx::collapse_ws(note->description), kIndexDescriptionCap);
    if (!description.empty()) line += ": " + description;
    lines.push_back(std::move(line));
  }
  return tx::join(lines, "\n");
}

}  // namespace memory
