/*
 * Builds the map ids under which traced calls are matched: a path below the root and an
 * interpreter-qualified name whose components are tagged as class, method or function.
 */
#include "platform/tracer/keys.h"

#include <vector>

#include "core/paths.h"
#include "core/text.h"

namespace tracer {

std::string norm_path(std::string_view path) { return core::paths::realpath(path); }

std::string qual_form(std::string_view qualname) {
  if (qualname == "<module>") return std::string(qualname);
  const std::vector<std::string_view> parts = core::text::split(qualname, ".");
  std::string out;
  // Whether the component written last is a class: what a callable under it is.
  bool under_class = false;
  // In "A.m.<locals>.inner", A is followed by m, so it is a class; m holds locals and stands under
  // a class, so it is a method; inner is last and under a function, so it is a function.
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i] == "<locals>") continue;
    const bool last = i + 1 == parts.size();
    const bool holds_locals = !last && parts[i + 1] == "<locals>";
    const char* tag = "#Class";
    if (last || holds_locals) tag = under_class ? "#Method" : "#Function";
    if (!out.empty()) out += '.';
    out.append(parts[i]);
    out += tag;
    under_class = !last && !holds_locals;
  }
  return out;
}

std::optional<std::string> node_id(std::string_view root, std::string_view path, std::string_view qualname) {
  const std::optional<std::string> rel = core::paths::relative_to(path, root);
  if (!rel || *rel == ".") return std::nullopt;
  return *rel + "::" + qual_form(qualname);
}

}  // namespace tracer
