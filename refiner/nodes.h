// Node records of the enriched map: a module node per file and a node per
// structure item, each with its display category and graph role.
//
// The ids, order, containment and classifications are computed here over a
// plan gathered by a front end (the JSON one below, or the Python binding),
// so each front end can fill the records with its own values: the binding
// hands the caller's objects through, the JSON one copies them.
#pragma once
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace refiner {

using core::Json;

inline constexpr std::array<std::string_view, 2> kFunctionKinds = {"Function", "Method"};
inline constexpr std::array<std::string_view, 8> kEnrichmentFields = {
    "parameters", "param_defaults", "signature", "returns",
    "decorators", "extends",        "fields",    "docstring"};

// The coarse class of an item type: callables, CSS rules, everything else.
enum class Kind { Function, Style, Class };

// Exact, case-sensitive comparison; any other name is a container.
Kind kind_of(std::string_view type_name);
// "function", "style" or "class": an item's UI category and graph role alike.
const char* kind_name(Kind k);

inline constexpr const char* kModuleSymbolKind = "Module";
inline constexpr const char* kModuleCategory = "module";
// A file is drawn as a container, whatever it defines.
inline constexpr const char* kModuleGraphRole = "class";
inline constexpr std::string_view kModuleSuffix = "::<module>";

// The last component of a POSIX path ("src/app.py" -> "app.py").
std::string_view path_label(std::string_view path);

struct FileSource {
  std::string path;
};

// One structure item, in pre-order. Items of one file are contiguous and
// files come in order.
struct ItemSource {
  std::size_t file;
  std::ptrdiff_t parent;  // index of the enclosing item, -1 at top level
  std::string qualified_name;
  Kind kind;
};

struct NodePlan {
  std::string id;
  std::string group;  // the containing node's id; unused for module nodes
  bool module;
  std::size_t source;  // index into the files (module nodes) or the items
  Kind kind;           // items only
  std::size_t group_slot = 0;  // the containing node's place in the table; items only
};

// The node table in order: per file its module node, then its items. An id
// seen again replaces the earlier plan and keeps the earlier place.
std::vector<NodePlan> plan_nodes(const std::vector<FileSource>& files,
                                 const std::vector<ItemSource>& items);

// The node table of a map document, values copied. Missing required keys
// raise KeyError naming the key; a record that is not an object TypeError.
Json build_nodes(const Json& data);


}  // namespace refiner
