#include "colloquy/upkeep/reindex.h"

namespace colloquy::upkeep {

void walk_pass(const std::string& root, PassTables& tables) {
  while (tables.next()) {
    const StatPair now = stat_pair(tables.path());
    const std::string rel = relative_key(tables.path(), root);
    if (tables.recorded() != now) tables.analyze(now, rel);
    if (tables.has_record()) {
      tables.list_code();
      tables.listed_code(now);
    } else {
      tables.list_other(rel);
    }
  }
  tables.forget_unwalked();
}

bool is_cap_marker(std::string_view entry) { return entry.starts_with("... (+"); }

std::optional<std::vector<std::string>> other_file_names(bool from_tree, const std::vector<std::string>& prior,
                                                         const std::vector<std::string>& other) {
  if (!from_tree) {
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
