/*
 * Builds the flag tables that let a visitor test a node's type by symbol number, and keeps one
 * table per grammar and key for the life of the process.
 */
#include "terrain2/extract/walk.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace terrain2::extract {

SymbolSet::SymbolSet(const TSLanguage* grammar, const std::function<bool(std::string_view)>& member) {
  if (!grammar) return;
  const uint32_t count = ts_language_symbol_count(grammar);
  flags_.resize(count);
  for (uint32_t s = 0; s < count; ++s)
    if (const char* name = ts_language_symbol_name(grammar, static_cast<TSSymbol>(s))) flags_[s] = member(name);
  // The two error symbols lie past the end of the table, so their answers are held beside it.
  if (const char* name = ts_language_symbol_name(grammar, error_symbol)) error_ = member(name);
  if (const char* name = ts_language_symbol_name(grammar, error_repeat_symbol)) error_repeat_ = member(name);
}

const SymbolSet& symbol_set(const TSLanguage* grammar, std::string_view key,
                            const std::function<bool(std::string_view)>& member) {
  static std::mutex lock;
  static std::map<std::pair<const TSLanguage*, std::string>, std::unique_ptr<SymbolSet>, std::less<>> sets;
  // Held while `member` runs as well, so `member` must not call symbol_set() itself.
  const std::lock_guard<std::mutex> hold(lock);
  auto it = sets.find(std::pair<const TSLanguage*, std::string>(grammar, key));
  if (it == sets.end())
    it = sets.emplace(std::pair<const TSLanguage*, std::string>(grammar, key), std::make_unique<SymbolSet>(grammar, member)).first;
  return *it->second;
}

}  // namespace terrain2::extract
