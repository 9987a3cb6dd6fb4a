/*
 * Goes over the walked files twice: a first loop collects stat pairs and spots changes, a second
 * one analyzes and lists in the same order. Between them the changed positions are announced,
 * which lets a pass classify those files on a worker pool and take each outcome back by walk
 * position.
 */
#include "colloquy/upkeep/reindex.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <utility>

#include "terrain2/terrain2.h"

namespace colloquy::upkeep {

void walk_pass(const std::string& root, PassTables& tables) {
  struct Walked {
    StatPair now;
    std::string rel;
  };
  std::vector<Walked> walked;
  std::vector<std::size_t> changed;
  std::exception_ptr stopped;
  try {
    while (tables.next()) {
      const StatPair now = tables.status();
      if (tables.recorded() != now) {
        // Called before the file is appended, so walked.size() is already the position that
        // revisit will use for it.
        tables.found_changed(walked.size());
        changed.push_back(walked.size());
      }
      walked.push_back({now, relative_key(tables.path(), root)});
    }
  } catch (...) {
    // The error is held back so that the files read so far still get analyzed and listed.
    stopped = std::current_exception();
  }
  tables.will_analyze(changed);
  for (std::size_t i = 0; i < walked.size(); ++i) {
    const Walked& w = walked[i];
    tables.revisit(i);
    // Read again: a path walked twice is analyzed once.
    if (tables.recorded() != w.now) tables.analyze(w.now, w.rel);
    // Asked after the analysis, because a fresh outcome may have turned a record into an unindexed
    // row or the reverse.
    if (tables.has_record()) {
      tables.list_code();
      tables.listed_code(w.now);
    } else {
      tables.list_other(w.rel);
    }
  }
  // Rethrown before the forgetting: a walk cut short has not reached every file, and the entries
  // of the rest would be dropped.
  if (stopped) std::rethrow_exception(stopped);
  tables.forget_unwalked();
}

namespace {

terrain2::filepass::ClassifyOutcome classify_plain(const std::string& path, const std::string& base) {
  return terrain2::filepass::classify_and_analyze(path, base);
}

std::vector<std::string> chosen(const std::vector<std::string>& paths, const std::vector<std::size_t>& changed) {
  std::vector<std::string> out;
  out.reserve(changed.size());
  for (std::size_t n : changed) out.push_back(paths.at(n));
  return out;
}

}  // namespace

ClassifiedAhead::ClassifiedAhead(const std::vector<std::string>& paths, const std::vector<std::size_t>& changed,
                                 const std::string& base, unsigned threads)
    : pool_(chosen(paths, changed), base, threads, &classify_plain) {
  // With changed 2, 5 and 9 the pool holds positions 0, 1 and 2, so take(5) asks it for 1.
  for (std::size_t j = 0; j < changed.size(); ++j) slot_.emplace(changed[j], j);
}

std::optional<terrain2::filepass::ClassifyOutcome> ClassifiedAhead::take(std::size_t n) {
  const auto it = slot_.find(n);
  if (it == slot_.end()) return std::nullopt;
  const std::size_t j = it->second;
  // Erased before the wait, so a file whose analysis raised also counts as taken.
  slot_.erase(it);
  return pool_.take(j);
}

std::unique_ptr<ClassifiedAhead> ClassifiedAhead::start(const std::vector<std::string>& paths,
                                                        const std::vector<std::size_t>& changed,
                                                        const std::string& base, unsigned threads) {
  if (threads == 0) threads = terrain2::assemble::analyzer_threads();
  const unsigned workers = terrain2::assemble::classify_workers(changed.size(), threads);
  if (workers == 0) return nullptr;
  return std::make_unique<ClassifiedAhead>(paths, changed, base, workers);
}

std::unique_ptr<ClassifiedAhead> ClassifiedAhead::start_one(const std::vector<std::string>& paths, std::size_t n,
                                                            const std::string& base) {
  if (terrain2::assemble::analyzer_threads() < 2) return nullptr;
  return std::make_unique<ClassifiedAhead>(paths, std::vector<std::size_t>{n}, base, 1);
}

std::vector<std::size_t> likely_finish_order(const std::vector<std::string>& paths, std::vector<std::size_t> at) {
  std::vector<std::pair<std::uint64_t, std::size_t>> weighed;
  weighed.reserve(at.size());
  for (const std::size_t n : at) {
    struct stat st {};
    const std::string& path = paths.at(n);
    const bool analyzed = terrain2::filepass::language_of_path(path).has_value();
    // No grammar, a failed stat or an empty file all weigh 0, and files without a grammar are not
    // statted. Weights 100, 0 and 900 at positions 0, 1 and 2 give the order 2, 0, 1.
    weighed.emplace_back(analyzed && ::stat(path.c_str(), &st) == 0 && st.st_size > 0 ? st.st_size : 0, n);
  }
  std::sort(weighed.begin(), weighed.end(),
            [](const auto& a, const auto& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
  for (std::size_t i = 0; i < weighed.size(); ++i) at[i] = weighed[i].second;
  return at;
}

bool is_cap_marker(std::string_view entry) { return entry.starts_with("... (+"); }

std::optional<std::vector<std::string>> other_file_names(bool from_tree, const std::vector<std::string>& prior,
                                                         const std::vector<std::string>& other) {
  if (!from_tree) {
    // Only a map not listed from a tree can go without other_files; with from_tree the answer is a
    // list even when empty.
    if (other.empty()) return std::nullopt;
    return other;
  }
  std::vector<std::string> names;
  names.reserve(prior.size() + other.size());
  for (const std::string& entry : prior)
    if (!is_cap_marker(entry)) names.push_back(entry);
  names.insert(names.end(), other.begin(), other.end());
  return names;
}

}  // namespace colloquy::upkeep
