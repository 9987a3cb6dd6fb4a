// The map document's top level: "schema", then the map core's sections in
// their fixed order. One layout for the directory driver's document and the
// incremental step's.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "core/json.h"
#include "terrain2/assemble/layer.h"

namespace terrain2::assemble {

inline constexpr std::int64_t MAP_SCHEMA = 3;

// Where a map document is written, key by key in the document's order. A
// section is a C++ value, or one the writer holds in its own form (the
// incremental step's records and merged tables stay in the state's host form).
struct MapWriter {
  virtual ~MapWriter() = default;
  virtual void put(const char* key, core::Json value) = 0;
  virtual void put_held(const char* key) = 0;
};

// The map core's sections; nullopt marks one the writer holds.
struct MapCore {
  std::optional<core::Json> root, files, edges, references, inheritance, external_calls, defs, flow, third_party;
};

// Writes "schema" and the map core, root through third_party.
void write_map_core(MapWriter& out, MapCore core);

// A writer that builds the document as one C++ value; it holds no section.
class JsonMapWriter final : public MapWriter {
 public:
  void put(const char* key, core::Json value) override;
  void put_held(const char* key) override;
  core::Json& doc() { return doc_; }

 private:
  core::Json doc_ = core::Json::object();
};

// Writes `doc` as core::dumps(doc, opt) writes it, handing the text to
// `sink` piece by piece, in order, on the calling thread. The large
// sections' items are written on up to `threads` big-stack workers, a
// bounded window of pieces ahead of the sink, so the whole text is never
// held at once. With opt.sort_keys the text is written in one piece.
void stream_document(const core::Json& doc, const core::DumpOptions& opt, unsigned threads,
                     const std::function<void(std::string_view)>& sink);

}  // namespace terrain2::assemble
