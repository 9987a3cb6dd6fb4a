// The first generation's cross-file half: the analyzer's seven passes over
// the walked records, in the batch driver's order, into the map core. The
// analyzer's functions are the host's to replace: a pass whose function is
// still the analyzer's own runs here on core values; a replaced one runs in
// the host on host values, so the sections cross into host form only around
// a replaced pass (and once, at the end, for the document).
#pragma once
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "terrain2/terrain2.h"

namespace colloquy::upkeep {

// The passes, in the order they run.
enum class Pass : std::size_t {
  resolve_imports,
  resolve_call_edges,
  resolve_references,
  build_inheritance_edges,
  build_external_calls,
  build_scope_tables,
  build_third_party,
};
inline constexpr std::size_t kPassCount = 7;

// The analyzer's function name of a pass.
std::string_view pass_name(Pass pass);

// The values the passes make and read: the map core's sections below root.
enum class Section : std::size_t { files, edges, references, inheritance, external_calls, defs, flow, third_party };
inline constexpr std::size_t kSectionCount = 8;

// The section's key in the map.
const char* section_key(Section section);
// The section whose key in the map is `key`, if any.
std::optional<Section> section_named(std::string_view key);

// How the host calls a pass's function: its arguments are the sections
// `reads`, in order; its answer is the one section `makes` (none for a pass
// that changes the records in place) or, `tuple`, a tuple whose items are
// the sections `makes`, in order (those past them are not the map's).
struct PassCall {
  std::span<const Section> reads, makes;
  bool tuple = false;
};
PassCall pass_call(Pass pass);

// The sections a host holds, in its tree view's values, by section.
template <class Tree>
using HeldSections = std::array<typename Tree::Value, kSectionCount>;

// Runs a pass's replaced function, call(args), on the held sections it
// reads (in order), and holds what it answers as the sections it makes.
template <class Tree, class Call>
void run_replaced(Pass pass, HeldSections<Tree>& held, Call&& call) {
  const PassCall shape = pass_call(pass);
  std::vector<typename Tree::Value> args;
  args.reserve(shape.reads.size());
  for (Section read : shape.reads) args.push_back(held[static_cast<std::size_t>(read)]);
  typename Tree::Value made = call(args);
  if (!shape.tuple) {
    if (!shape.makes.empty()) held[static_cast<std::size_t>(shape.makes[0])] = std::move(made);
    return;
  }
  for (std::size_t i = 0; i < shape.makes.size(); ++i)
    held[static_cast<std::size_t>(shape.makes[i])] = Tree::nth(made, i);
}

// Where the passes are looked up, and where a replaced one runs. The calls
// come on the rebuilding thread, in pass order, one look-up per pass.
class PassHost {
 public:
  virtual ~PassHost() = default;
  // Looks the pass's function up: true when it is the analyzer's own.
  virtual bool own(Pass pass) = 0;
  // Takes a section into the host's form; the host holds it from now on.
  virtual void hold(Section section, core::Json value) = 0;
  // Hands a section the host holds back as a core value.
  virtual core::Json release(Section section) = 0;
  // A section the host holds, as a core value; the host keeps holding it
  // (an own pass reads it and leaves it as it is).
  virtual core::Json copy(Section section) = 0;
  // Runs the function found for the pass (not the analyzer's own) on the
  // sections the host holds; the host holds what it makes.
  virtual void run(Pass pass) = 0;
};

// The map core of `records` (the walk's records, in walk order) under the
// resolved root (file-system bytes). A section the host holds at the end is
// nullopt (a MapWriter's put_held). `threads` 0: the analyzer's own count.
// A pass's error propagates; the sections are then lost.
terrain2::assemble::MapCore rebuild_map_core(core::Json records, const std::string& root, PassHost& host,
                                              unsigned threads = 0);

}  // namespace colloquy::upkeep
