// The environment of a child the engine starts: the caller's, less the
// variables named, and never the engine's own module folder on PYTHONPATH,
// so a child's Python imports the user's packages, not ours.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core {

// The folder of the shared library that holds the engine's code, which is
// where its modules are built; "" when it cannot be told.
const std::string& engine_module_folder();

// A PYTHONPATH value without the entries that name `folder` once resolved
// against `cwd` (the child's working directory; "" for the caller's): what
// the child would import our modules through. nullopt when none is left.
std::optional<std::string> pythonpath_without(std::string_view value, std::string_view folder, std::string_view cwd);

// environment_without(names), with PYTHONPATH stripped of the engine's
// module folder for a child that runs in `cwd`.
std::vector<std::string> child_environment(const std::vector<std::string_view>& names, std::string_view cwd = {});

}  // namespace core
