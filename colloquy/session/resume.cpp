/*
 * Keeps a short record of past exchanges on disk and turns it, with a stored summary, into text
 * that opens a later session. Logging reads the stored list, appends a clipped exchange and writes
 * back the newest entries. Resuming reads the same list, takes its question and answer texts and
 * joins them with the summary. File-system errors end in an empty or absent result, except in the
 * plain file write, which passes them to its caller.
 */
#include "colloquy/session/resume.h"

#include "colloquy/session/archive.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/text.h"

namespace colloquy::session {

namespace {

constexpr unsigned kFileMode = 0600;

// Compares sizes before subtracting, since an unsigned difference would wrap for a short list.
// With 8 entries and n = 6 it copies from index 2; with 4 entries it copies them all.
core::Json last_of(const core::Json& list, std::size_t n) {
  core::Json out = core::Json::array();
  const std::size_t from = list.size() > n ? list.size() - n : 0;
  for (std::size_t i = from; i < list.size(); ++i) out.push_back(list[i]);
  return out;
}

}  // namespace

const core::DumpOptions& session_file_layout() {
  static const core::DumpOptions layout = core::DumpOptions::spaced(true);
  return layout;
}

std::optional<core::Json> read_json_list(const std::string& path) {
  try {
    core::Json v = core::parse_json(core::read_text_strict(path));
    if (!v.is_array()) return std::nullopt;
    return v;
  } catch (const core::OSError&) {
  } catch (const core::ValueError&) {  // not UTF-8, not JSON
  } catch (const core::RecursionError&) {
  }
  return std::nullopt;
}

void write_session_file(const std::string& path, std::string_view text) { core::atomic_write(path, text, kFileMode); }

void write_chat_history(const std::string& path, std::string_view json_text) {
  const std::string parent = core::paths::parent(path);
  // An empty parent means a bare file name, so there is no directory to make. If the directory
  // cannot be made, the history is silently not written.
  if (!parent.empty() && !make_session_dir(parent)) return;
  try {
    write_session_file(path, json_text);
  } catch (const core::OSError&) {
  }
}

std::string read_resume_summary(const std::string& dir) {
  std::string text;
  try {
    text = core::read_text_strict(core::paths::join(dir, "summary.md"));
  } catch (const core::OSError&) {
    // Only file-system errors become an empty summary; a decoding error passes through to the
    // caller, unlike in read_json_list.
    return "";
  }
  return std::string(core::text::strip(text));
}

core::Json read_recent(const std::string& dir) {
  std::optional<core::Json> list = read_json_list(core::paths::join(dir, "recent.json"));
  return list ? std::move(*list) : core::Json::array();
}

core::Json chat_history_tail(const core::Json& list) { return last_of(list, CHAT_HISTORY_ENTRIES); }

std::vector<std::pair<std::string, std::string>> recent_exchanges(
    const core::Json& recent, const std::function<std::string(const core::Json&)>& shown) {
  std::vector<std::pair<std::string, std::string>> out;
  // The tail is cut before entries that are not maps are skipped, so these use up places: one
  // among the last six leaves five pairs, and no older entry fills the gap.
  for (const core::Json& e : last_of(recent, RESUME_EXCHANGES)) {
    if (!e.is_object()) continue;
    const auto part = [&](const char* key) {
      auto it = e.find(key);
      if (it == e.end()) return std::string();
      return it->is_string() ? it->get<std::string>() : shown(*it);
    };
    out.emplace_back(part("q"), part("a"));
  }
  return out;
}

std::optional<std::string> resume_context(std::string_view summary,
                                          const std::vector<std::pair<std::string, std::string>>& exchanges) {
  std::vector<std::string> parts;
  if (!summary.empty())
    parts.push_back(std::string(RESUME_SUMMARY_LABEL) + core::text::cap_cut(summary, RESUME_SUMMARY_MAX_CHARS));
  if (!exchanges.empty()) {
    std::vector<std::string> lines;
    for (const auto& [q, a] : exchanges) lines.push_back("User: " + q + "\nOrvane: " + a);
    parts.push_back(std::string(RESUME_EXCHANGES_LABEL) + core::text::join(lines, "\n\n"));
  }
  // Tested on the assembled parts, so the opening and closing lines never appear around an empty
  // context.
  if (parts.empty()) return std::nullopt;
  return std::string(RESUME_OPENING) + core::text::join(parts, "\n\n") + std::string(RESUME_CLOSING);
}

void log_resume_exchange(const std::string& dir, std::string_view question, std::string_view answer) {
  // An unusable file reads as an empty list, so the write below then replaces it with this one
  // exchange.
  core::Json list = read_recent(dir);
  core::Json exchange = core::Json::object();
  exchange["q"] = core::text::cap_cut(question, RESUME_TEXT_MAX_CHARS);
  exchange["a"] = core::text::cap_cut(answer, RESUME_TEXT_MAX_CHARS);
  list.push_back(std::move(exchange));
  try {
    // Trimming comes after the append, so a seventh exchange pushes out the oldest.
    write_session_file(core::paths::join(dir, "recent.json"),
                       core::dumps(last_of(list, RESUME_EXCHANGES), session_file_layout()));
  } catch (const core::OSError&) {
  }
}

}  // namespace colloquy::session
