/*
 * Assembles the enriched map by walking the fixed key list once, so its key order does not depend
 * on the document's. Each key's source decides its value: the node table, a new empty list, or the
 * document's own entry, with a default when that is absent. Both parse overloads share one
 * template, whose argument type decides between copying and moving.
 */
#include "refiner/enriched.h"

#include <type_traits>

#include "core/errors.h"
#include "refiner/nodes.h"
#include "refiner/values.h"

namespace refiner {

EnrichedSource enriched_source(std::string_view key) {
  if (key == "symbols") return EnrichedSource::Nodes;
  if (key == "candidate_edges") return EnrichedSource::NewList;
  return EnrichedSource::Document;
}

Json enriched_default(std::string_view key) {
  if (key == "schema" || key == "root") return nullptr;
  if (key == "external_calls" || key == "defs" || key == "flow" || key == "third_party" ||
      key == "symbols")
    return Json::object();
  return Json::array();
}

namespace {

template <class Data>
Json parse_impl(Data&& data) {
  values::object_of(data, "the map document");
  // Built first: the move below empties the document's files.
  Json symbols = build_nodes(data);
  Json out = Json::object();
  out.get_ref<Json::object_t&>().reserve(kEnrichedKeys.size());
  for (std::string_view key : kEnrichedKeys) {
    const EnrichedSource source = enriched_source(key);
    if (source == EnrichedSource::Nodes) {
      core::append_key(out, std::string(key), std::move(symbols));
    } else if (source == EnrichedSource::NewList) {
      core::append_key(out, std::string(key), Json::array());
    } else {
      using Obj = std::conditional_t<std::is_const_v<std::remove_reference_t<Data>>,
                                     const Json::object_t, Json::object_t>;
      auto& obj = data.template get_ref<Obj&>();
      auto it = obj.find(std::string(key));
      // Only an absent key gets the default; one present with null stays null.
      if (it == obj.end()) {
        core::append_key(out, std::string(key), enriched_default(key));
      } else if constexpr (std::is_rvalue_reference_v<Data&&>) {
        // Compiled only for the rvalue overload, where Obj is not const: the value leaves the
        // document, whose key stays behind with a moved-from value.
        core::append_key(out, std::string(key), std::move(it->second));
      } else {
        core::append_key(out, std::string(key), it->second);
      }
    }
  }
  return out;
}

}  // namespace

Json parse(const Json& data) { return parse_impl(data); }
Json parse(Json&& data) { return parse_impl(std::move(data)); }

}  // namespace refiner
