#include "terrain2/assemble/document.h"

#include <string>
#include <utility>

#include "core/errors.h"
#include "terrain2/assemble/keyed.h"
#include "terrain2/assemble/layer.h"

namespace terrain2::assemble {

void write_map_core(MapWriter& out, MapCore core) {
  out.put("schema", MAP_SCHEMA);
  const std::pair<const char*, std::optional<core::Json>*> sections[] = {
      {"root", &core.root},     {"files", &core.files},
      {"edges", &core.edges},   {"references", &core.references},
      {"inheritance", &core.inheritance}, {"external_calls", &core.external_calls},
      {"defs", &core.defs},     {"flow", &core.flow},
      {"third_party", &core.third_party}};
  for (const auto& [key, value] : sections) {
    if (*value) {
      out.put(key, std::move(**value));
    } else {
      out.put_held(key);
    }
  }
}

void JsonMapWriter::put(const char* key, core::Json value) { append_key(doc_, key, std::move(value)); }

void JsonMapWriter::put_held(const char* key) {
  throw core::RuntimeError(std::string("map section '") + key + "' has no value");
}

}  // namespace terrain2::assemble
