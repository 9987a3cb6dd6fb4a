// The key forms of traced calls: the file path as recorded executions name
// it, the qualified name as map ids write Python names, and the map id of a
// call into the project.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace tracer {

// The absolute path with every link resolved.
std::string norm_path(std::string_view path);

// The interpreter's qualified name of a code object (dotted, "<locals>"
// after each function that holds the next component) in the tagged form of
// map ids: "A.m.<locals>.inner" -> "A#Class.m#Method.inner#Function".
// Module code is "<module>".
std::string qual_form(std::string_view qualname);

// "<path below root>::<qual_form>" for a normalised path below the
// normalised root; nullopt outside it.
std::optional<std::string> node_id(std::string_view root, std::string_view path, std::string_view qualname);

}  // namespace tracer
