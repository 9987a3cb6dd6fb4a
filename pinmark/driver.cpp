/*
 * Turns a file or a directory tree into anchor records and the index document. A directory run
 * goes through the walk, the per-file analysis on worker threads, the cascade and the anchor join,
 * in that order. Per file, the suffix picks the scanner, and a suffix without one sends the text
 * to the embedded-region search. Workers share one vector of outcomes, with a slot per input file,
 * so results keep the walk's order however the work is scheduled.
 */
#include "pinmark/driver.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

#include "core/errors.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/text.h"
#include "deepcall/deepcall.h"
#include "pinmark/anchors.h"
#include "pinmark/cascade.h"
#include "pinmark/html.h"
#include "pinmark/patterns.h"
#include "pinmark/regions.h"
#include "pinmark/script.h"
#include "pinmark/stylesheet.h"

namespace pinmark {

using core::Json;

// For "a/.Page.HTML/" the trailing slash goes, then the parent, then the leading dot, which leaves
// "Page.HTML" and gives ".html". A name like ".css" loses its one dot and gives an empty suffix,
// so it is not routed as a stylesheet.
std::string web_suffix(std::string_view path) {
  std::string_view name = path;
  // The last component, as the normal form has it.
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  if (const auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  while (!name.empty() && name.front() == '.') name.remove_prefix(1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "";
  std::string out(name.substr(dot));
  // Only ASCII letters can lower-case into the suffixes the router knows.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

namespace {

// Both members are views: the text belongs to the caller's source or to the list of embedded
// regions, which must outlive this. `base_line` is the file row on which the region starts, 0 for
// a whole file.
struct Region {
  std::string_view kind, text;
  std::int64_t base_line;
};

void append_all(Json& to, Json items) {
  for (Json& x : items) to.push_back(std::move(x));
}

// Compares exactly, so it needs the lower-cased form that web_suffix returns.
bool is_web_ext(std::string_view suffix) {
  return std::find(WEB_EXTS.begin(), WEB_EXTS.end(), suffix) != WEB_EXTS.end();
}

bool is_skip_name(std::string_view name) {
  return std::find(SKIP_NAMES.begin(), SKIP_NAMES.end(), name) != SKIP_NAMES.end();
}

}  // namespace

Json analyze_file(std::string_view path, std::string_view source_text) {
  const std::string suffix = web_suffix(path);
  // Declared outside the branches because `regions` holds views that are read after the branch has
  // ended.
  std::vector<EmbeddedRegion> embedded;
  std::vector<Region> regions;
  std::string_view source;
  if (suffix == ".html" || suffix == ".htm") {
    regions.push_back({"html", source_text, 0});
    source = "html";
  } else if (suffix == ".css") {
    regions.push_back({"css", source_text, 0});
    source = "css";
  } else if (suffix == ".js" || suffix == ".mjs") {
    regions.push_back({"js", source_text, 0});
    source = "js";
  } else {
    embedded = embedded_regions(source_text);
    if (embedded.empty()) return nullptr;
    for (const EmbeddedRegion& r : embedded) regions.push_back({r.kind, r.text, r.base_line});
    source = "embedded";
  }
  // Element ordinals run on across every markup region of the file.
  std::int64_t counter = 0;
  Json elements = Json::array(), rules = Json::array(), js_refs = Json::array();
  for (const Region& r : regions) {
    if (r.kind == "html") {
      // The counter goes in by reference: if the first region has three elements they take
      // ordinals 0 to 2, and the next region starts at 3, so a parent ordinal names one element of
      // the file.
      HtmlScan scan = scan_html(r.text, r.base_line, counter);
      append_all(elements, std::move(scan.elements));
      // The body's line is already a file row, with the region's own base added by scan_html;
      // adding it again here would shift the rules.
      for (const BodyRegion& body : scan.css_regions) append_all(rules, scan_css(body.text, body.base_line));
      for (const BodyRegion& body : scan.js_regions) append_all(js_refs, scan_js(body.text, body.base_line));
    } else if (r.kind == "css") {
      append_all(rules, scan_css(r.text, r.base_line));
    } else if (r.kind == "js") {
      append_all(js_refs, scan_js(r.text, r.base_line));
    }
  }
  // This holds for a web suffix too: an .html file without elements, rules or references yields
  // null, not an empty record.
  if (elements.empty() && rules.empty() && js_refs.empty()) return nullptr;
  Json record = Json::object();
  record["path"] = std::string(path);
  record["source"] = source;
  record["elements"] = std::move(elements);
  record["rules"] = std::move(rules);
  record["js_refs"] = std::move(js_refs);
  return record;
}

namespace {

enum class EntryType { Dir, Link, Other };

struct Entry {
  std::string name;
  EntryType type;
};

// The type from the listing saves a stat call per entry. Some file systems report DT_UNKNOWN, and
// then lstat decides; stat would follow a link and hide that it is one.
EntryType entry_type(unsigned char d_type, const std::string& path) {
  switch (d_type) {
    case DT_DIR: return EntryType::Dir;
    case DT_LNK: return EntryType::Link;
    case DT_UNKNOWN: break;
    default: return EntryType::Other;
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return EntryType::Other;
  if (S_ISDIR(st.st_mode)) return EntryType::Dir;
  if (S_ISLNK(st.st_mode)) return EntryType::Link;
  return EntryType::Other;
}

// `dir` must not be empty, as its last character is read. "." adds no prefix, and "/" gets no
// second slash: "/" and "a" give "/a".
std::string child_path(const std::string& dir, std::string_view name) {
  if (dir == ".") return std::string(name);
  std::string out = dir;
  if (out.back() != '/') out += '/';
  out += name;
  return out;
}

// The directory's entries in listing order; false when it cannot be listed.
bool list_dir(const std::string& path, std::vector<Entry>& out) {
  out.clear();
  DIR* d = ::opendir(path.c_str());
  if (!d) return false;
  // readdir returns null both at the end and on an error, and errno alone tells them apart. It is
  // cleared again after each stored entry because the lstat in entry_type may have set it.
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    out.push_back({std::string(name), entry_type(e->d_type, child_path(path, name))});
    errno = 0;
  }
  // Read before closedir, which may change errno.
  const bool ok = errno == 0;
  ::closedir(d);
  // A listing that broke off is dropped whole, so a caller that ignores the result sees an empty
  // directory and not part of one.
  if (!ok) out.clear();
  return ok;
}

// Empty when the path cannot be resolved, as with a dangling link. realpath allocates the buffer
// here, so it is freed after the copy.
std::string resolved(const std::string& path) {
  char* r = ::realpath(path.c_str(), nullptr);
  if (!r) return {};
  std::string out(r);
  std::free(r);
  return out;
}

// Both paths must be resolved already, since this compares text. The slash test keeps siblings
// out: for root "/srv/app", "/srv/app/x" passes, but "/srv/app2/x" has "2" at index 8 and fails.
// The root itself does not count as inside.
bool inside(const std::string& path, const std::string& root) {
  if (root == "/") return path.size() > 1 && path[0] == '/';
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

}  // namespace

std::string outside_link_warning(std::string_view key) {
  return "pinmark: skipped " + std::string(key) + ": the link leads outside the root";
}

std::vector<WalkedFile> walk_web_files(const std::string& root_arg, std::vector<std::string>* outside) {
  std::vector<WalkedFile> out;
  const std::string root = core::paths::normal(root_arg);
  // A root that passes through a skipped directory yields nothing.
  for (std::string_view part : core::text::split(root, "/"))
    if (is_skip_name(part)) return out;
  // Link targets are compared with this form and not with `root`, which may itself pass through
  // links.
  const std::string real_root = resolved(root);
  if (real_root.empty()) return out;

  struct Dir {
    std::string key;  // root-relative, "" for the root
    std::vector<Entry> entries;
  };
  auto take = [&](const Dir& d) {
    for (const Entry& e : d.entries) {
      // A link to a directory gets past this line but fails the regular-file test below. The walk
      // does not enter it either, so links cannot lead it into a loop.
      if (e.type == EntryType::Dir) continue;
      const std::string suffix = web_suffix(e.name);
      if (!is_web_ext(suffix) && suffix != ".py") continue;
      std::string key = d.key.empty() ? e.name : d.key + "/" + e.name;
      std::string path = child_path(root, key);
      if (e.type == EntryType::Link) {
        // Read through the checked target, so the link cannot be swapped
        // for one that leads out between the check and the read.
        path = resolved(path);
        if (path.empty()) continue;  // dangling
        if (!inside(path, real_root)) {
          if (outside) outside->push_back(std::move(key));
          continue;
        }
      }
      struct stat st {};
      // Drops pipes, sockets and directories reached through a link, as well as files that
      // vanished after the listing.
      if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      out.push_back({std::move(key), std::move(path),
                     static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                     static_cast<std::int64_t>(st.st_size)});
    }
  };

  Dir top;
  if (!list_dir(root, top.entries)) return out;
  take(top);
  std::vector<Dir> stack;
  stack.push_back(std::move(top));
  while (!stack.empty()) {
    Dir d = std::move(stack.back());
    stack.pop_back();
    // Files are taken when their directory is pushed, not when it is popped. With directories a
    // and b in the root, the order is the root's files, a's, b's, then those below b's
    // subdirectories, then those below a's.
    for (const Entry& e : d.entries) {
      // Nothing below a skipped directory is taken, so it is not entered.
      if (e.type != EntryType::Dir || is_skip_name(e.name)) continue;
      Dir sub;
      sub.key = d.key.empty() ? e.name : d.key + "/" + e.name;
      // The result is not checked: a subdirectory that cannot be listed has no entries and the
      // walk goes on.
      list_dir(child_path(root, sub.key), sub.entries);
      take(sub);
      // Only its directories are needed when it is popped.
      std::erase_if(sub.entries, [](const Entry& x) { return x.type != EntryType::Dir; });
      stack.push_back(std::move(sub));
    }
  }
  return out;
}

std::vector<FileOutcome> analyze_files(const std::vector<const WalkedFile*>& files, const FinishOutcome& finish) {
  std::vector<FileOutcome> out(files.size());
  analyze_files_into(files, out, finish, {});
  return out;
}

// Each task writes just its own slot of `out`, so the slots need no lock. The vector must already
// have its full size and must not be resized during the run.
void analyze_files_into(const std::vector<const WalkedFile*>& files, std::vector<FileOutcome>& out,
                        const FinishOutcome& finish, const SettledOutcome& settled) {
  assert(out.size() == files.size());
  auto one = [&](std::size_t i) {
    FileOutcome& o = out[i];
    std::string text;
    // Reading has its own try block so that an operating-system error counts as Unreadable here,
    // while one raised by the analysis below is a failure.
    try {
      // The last component is not followed (a link was resolved and checked
      // before), and anything but a regular file is refused.
      text = core::text::normalize_newlines(
          core::text::decode_utf8(core::read_regular_file(files[i]->read_path, false)));
    } catch (const core::OSError&) {
      o.kind = FileOutcome::Kind::Unreadable;
      return;
    } catch (...) {
      o.kind = FileOutcome::Kind::Failed;
      // Stored for the caller to rethrow, so one file's failure does not stop the other files.
      o.error = std::current_exception();
      return;
    }
    try {
      o.record = analyze_file(files[i]->key, text);
      o.kind = o.record.is_null() ? FileOutcome::Kind::NoContent : FileOutcome::Kind::Record;
    } catch (const core::ParseBudgetError& e) {
      o.kind = FileOutcome::Kind::OverBudget;
      o.reason = e.what();
    } catch (...) {
      o.kind = FileOutcome::Kind::Failed;
      o.error = std::current_exception();
    }
  };
  // Largest files first, so that no big file starts last and holds up the
  // end of the run; outcomes still land at their file's position.
  std::vector<std::size_t> order(files.size());
  // `order` maps a work position to a file index: sizes 10, 30, 20 give 1, 2, 0, so position 0
  // handles file 1. Equal sizes keep their input order.
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return files[a]->size > files[b]->size; });
  // hardware_concurrency may return 0 when the count is unknown; the result is held between 1 and
  // 16 workers.
  const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  deepcall::parallel_for(files.size(), std::min(hw, 16u), [&](std::size_t k) {
    const std::size_t i = order[k];
    one(i);
    if (finish && out[i].kind == FileOutcome::Kind::Record) {
      try {
        finish(i, out[i]);
      } catch (...) {
        out[i].kind = FileOutcome::Kind::Failed;
        out[i].error = std::current_exception();
      }
    }
    // Must stay the last step: another thread may read the outcome as soon as this has run, so
    // nothing may write to it afterwards. It runs for outcomes of any kind, failures included.
    if (settled) settled(i);
  });
}

// The line is built first and written in one call, so other threads' stderr output through stdio
// does not land in the middle of it.
void warn_left_out(std::string_view key, const std::string& reason) {
  std::string line = "pinmark: ";
  line.append(key);
  line += ": left out of the anchor index (" + reason + ")\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

Json anchor_document(std::string_view root, Json files, Json anchors) {
  Json doc = Json::object();
  doc["schema"] = SCHEMA;
  doc["root"] = core::paths::normal(root);
  doc["files"] = std::move(files);
  doc["anchors"] = std::move(anchors);
  return doc;
}

Json analyze_directory(const std::string& root, std::vector<std::string>* outside) {
  const std::vector<WalkedFile> walked = walk_web_files(root, outside);
  // These pointers refer into `walked`, which must stay alive and unchanged until the analysis
  // returns.
  std::vector<const WalkedFile*> all;
  all.reserve(walked.size());
  for (const WalkedFile& f : walked) all.push_back(&f);
  std::vector<FileOutcome> outcomes = analyze_files(all);
  Json files = Json::object();
  for (std::size_t i = 0; i < walked.size(); ++i) {
    FileOutcome& o = outcomes[i];
    // The first failure in walk order ends the run, whichever worker failed first. Unreadable
    // files and files without content are passed over silently.
    if (o.kind == FileOutcome::Kind::Failed) std::rethrow_exception(o.error);
    if (o.kind == FileOutcome::Kind::OverBudget) warn_left_out(walked[i].key, o.reason);
    if (o.kind == FileOutcome::Kind::Record) core::append_key(files, walked[i].key, std::move(o.record));
  }
  compute_cascades(files);
  // Must come before the next statement, which moves `files` away.
  Json anchors = build_anchors(files);
  return anchor_document(root, std::move(files), std::move(anchors));
}

}  // namespace pinmark
