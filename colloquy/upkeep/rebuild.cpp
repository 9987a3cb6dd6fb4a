/*
 * Runs the passes in table order over sections that each live either here, as a core value, or
 * with the host. Before an own pass, the sections it reads are brought back; before a replaced
 * one, those still here are handed over, so passes of the same kind in a row move nothing twice.
 * What a pass makes stays on the side that ran it until a later pass needs it on the other.
 * Sections with the host at the end come out as nullopt.
 */
#include "colloquy/upkeep/rebuild.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/text.h"
#include "terrain2/terrain2.h"

namespace colloquy::upkeep {

namespace {

using core::Json;
namespace ta = terrain2::assemble;
namespace tf = terrain2::filepass;
namespace tr = terrain2::resolve;

// What each pass reads and makes; every pass reads the records and may
// change them in place. `only_reads` are read and left as they are: a copy
// serves when the host holds one, and the host's value stays the map's.
// `tuple`: the function answers a tuple of what it makes.
struct Shape {
  Pass pass;
  std::string_view name;
  std::span<const Section> reads, makes, only_reads = {};
  bool tuple = false;
};

constexpr Section kFiles[] = {Section::files};
constexpr Section kFilesAndExternal[] = {Section::files, Section::external_calls};
constexpr Section kEdges[] = {Section::edges};
constexpr Section kReferences[] = {Section::references};
constexpr Section kInheritance[] = {Section::inheritance};
constexpr Section kExternal[] = {Section::external_calls};
constexpr Section kScopeTables[] = {Section::defs, Section::flow};
constexpr Section kThirdParty[] = {Section::third_party};

// Rows stand in the order of Pass, since pass_name and pass_call index the table by the enum's
// value and the rebuild runs it from top to bottom. build_third_party has to follow
// build_external_calls, whose result it reads.
constexpr Shape kShapes[kPassCount] = {
    {Pass::resolve_imports, "resolve_imports", kFiles, {}},
    {Pass::resolve_call_edges, "resolve_call_edges", kFiles, kEdges},
    {Pass::resolve_references, "resolve_references", kFiles, kReferences},
    {Pass::build_inheritance_edges, "build_inheritance_edges", kFiles, kInheritance},
    {Pass::build_external_calls, "build_external_calls", kFiles, kExternal, {}, true},
    {Pass::build_scope_tables, "build_scope_tables", kFiles, kScopeTables, {}, true},
    {Pass::build_third_party, "build_third_party", kFilesAndExternal, kThirdParty, kExternal},
};

// Indexed by Section's value, so a new section needs its key at the matching place.
constexpr const char* kSectionKeys[kSectionCount] = {"files", "edges",          "references", "inheritance",
                                                     "external_calls", "defs", "flow",       "third_party"};

// The sections as the rebuild holds them: a value here, or nullopt while the
// host holds it (or before its pass made it).
class Sections {
 public:
  std::optional<Json>& operator[](Section s) { return values_[static_cast<std::size_t>(s)]; }
  Json& at(Section s) {
    assert((*this)[s] && "a pass reads a section the rebuild does not hold");
    return *(*this)[s];
  }

 private:
  std::array<std::optional<Json>, kSectionCount> values_;
};

void run_own(Pass pass, Sections& s, unsigned threads) {
  // The reference stays good while results are stored, as each goes into another slot of the fixed
  // array.
  Json& files = s.at(Section::files);
  switch (pass) {
    case Pass::resolve_imports:
      tf::resolve_imports(files, threads);
      return;
    case Pass::resolve_call_edges:
      s[Section::edges] = tr::resolve_call_edges(files);
      return;
    case Pass::resolve_references:
      s[Section::references] = tr::resolve_references(files);
      return;
    case Pass::build_inheritance_edges:
      s[Section::inheritance] = tr::build_inheritance_edges(files);
      return;
    case Pass::build_external_calls:
      s[Section::external_calls] = ta::build_external_calls(files, threads);
      return;
    case Pass::build_scope_tables: {
      auto [defs, flow] = ta::build_scope_tables(files, threads);
      s[Section::defs] = std::move(defs);
      s[Section::flow] = std::move(flow);
      return;
    }
    case Pass::build_third_party:
      s[Section::third_party] = ta::build_third_party(files, s.at(Section::external_calls));
      return;
  }
}

}  // namespace

std::string_view pass_name(Pass pass) { return kShapes[static_cast<std::size_t>(pass)].name; }

PassCall pass_call(Pass pass) {
  const Shape& shape = kShapes[static_cast<std::size_t>(pass)];
  return PassCall{shape.reads, shape.makes, shape.tuple};
}

const char* section_key(Section section) { return kSectionKeys[static_cast<std::size_t>(section)]; }

std::optional<Section> section_named(std::string_view key) {
  for (std::size_t i = 0; i < kSectionCount; ++i)
    if (key == kSectionKeys[i]) return static_cast<Section>(i);
  return std::nullopt;
}

ta::MapCore rebuild_map_core(Json records, const std::string& root, PassHost& host, unsigned threads) {
  if (threads == 0) threads = ta::analyzer_threads();
  Sections s;
  s[Section::files] = std::move(records);
  for (const Shape& shape : kShapes) {
    if (host.own(shape.pass)) {
      std::vector<Section> copied;
      for (Section read : shape.reads) {
        if (s[read]) continue;
        // Only external_calls, read by build_third_party, is copied. files is released instead,
        // because a pass may change the records in place and later passes must see the changed
        // value.
        const bool keep = std::find(shape.only_reads.begin(), shape.only_reads.end(), read) != shape.only_reads.end();
        s[read] = keep ? host.copy(read) : host.release(read);
        if (keep) copied.push_back(read);
      }
      run_own(shape.pass, s, threads);
      // Dropping the copy leaves the slot empty, so the host's own value is the one the map ends
      // up with.
      for (Section read : copied) s[read].reset();
      continue;
    }
    for (Section read : shape.reads) {
      // An empty slot means the host has the section already: with two replaced passes in a row,
      // files crosses once.
      if (!s[read]) continue;
      host.hold(read, std::move(*s[read]));
      // A moved-from optional still counts as filled, so without the reset a later pass would take
      // the leftover for the real value.
      s[read].reset();
    }
    // Slots for what the pass makes stay empty here: if only resolve_references is replaced, files
    // is released for build_inheritance_edges while references ends as nullopt.
    host.run(shape.pass);
  }
  ta::MapCore out;
  out.root = Json(core::text::fsdecode(root));
  out.files = std::move(s[Section::files]);
  out.edges = std::move(s[Section::edges]);
  out.references = std::move(s[Section::references]);
  out.inheritance = std::move(s[Section::inheritance]);
  out.external_calls = std::move(s[Section::external_calls]);
  out.defs = std::move(s[Section::defs]);
  out.flow = std::move(s[Section::flow]);
  out.third_party = std::move(s[Section::third_party]);
  return out;
}

}  // namespace colloquy::upkeep
