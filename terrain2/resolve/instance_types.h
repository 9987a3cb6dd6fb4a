// Instance types: for every scope and variable, the line intervals over
// which the variable holds an instance of a known class, inferred from
// construction assignments (Dog(), new Dog(), Dog::new(), Dog.new,
// Dog { ... }) and from Go-style method receivers.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "terrain2/resolve/tables.h"
#include "terrain2/resolve/layer.h"

namespace terrain2::resolve {

// The type name a construction text builds, or nullopt. The text is not
// trimmed here.
std::optional<std::string> ctor_type_name(std::string_view rhs);

// Paths of the records whose language is "ruby", in record order.
IdSet ruby_paths_in(const core::Json& results);

// One record's share of the instance-type table.
InstanceTypes instance_types_for_file(const core::Json& r, const ClassLookup& top_level_classes,
                                       const PathLookup& ruby_paths);

// The whole table over every record (with threads > 1 the files run in
// parallel; the same table, the same first error).
InstanceTypes infer_instance_types(const core::Json& results, const NameIndex& top_level_classes,
                                   unsigned threads = 1);

}  // namespace terrain2::resolve
