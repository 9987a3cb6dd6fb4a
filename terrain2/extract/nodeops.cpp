/*
 * Resolves a grammar's field names to tree-sitter field ids, remembering each answer per thread
 * and per grammar, so that repeated lookups need no lock.
 */
#include "terrain2/extract/nodeops.h"

#include <functional>
#include <unordered_map>

namespace terrain2::nodeops {

namespace {
struct Hash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using Ids = std::unordered_map<std::string, TSFieldId, Hash, std::equal_to<>>;
}  // namespace

TSFieldId field_id(const TSLanguage* lang, std::string_view name) {
  if (!lang || name.empty()) return 0;
  thread_local std::unordered_map<const TSLanguage*, Ids> cache;
  Ids& ids = cache[lang];
  auto it = ids.find(name);
  if (it != ids.end()) return it->second;
  const TSFieldId id = ts_language_field_id_for_name(lang, name.data(), static_cast<uint32_t>(name.size()));
  // A name the grammar lacks has id 0, which is stored too, so a miss is not searched for again.
  ids.emplace(std::string(name), id);
  return id;
}

}  // namespace terrain2::nodeops
