/*
 * Builds a child's environment entry by entry. child_environment passes on what
 * environment_without leaves, except that PYTHONPATH is filtered by pythonpath_without against the
 * folder engine_module_folder finds once per process.
 */
#include "core/child_env.h"

#include <dlfcn.h>

#include "core/paths.h"
#include "core/process.h"
#include "core/text.h"

namespace core {

namespace {

constexpr std::string_view kPythonPath = "PYTHONPATH=";

// An entry as the child resolves it; "" when it does not resolve.
std::string resolved_entry(std::string_view entry, std::string_view cwd) {
  try {
    const std::string base = cwd.empty() ? paths::cwd() : std::string(cwd);
    // Python reads an empty PYTHONPATH entry as the current directory, hence the ".".
    return paths::realpath(paths::join(base, entry.empty() ? std::string_view(".") : entry));
  } catch (const std::exception&) {
    return "";
  }
}

}  // namespace

const std::string& engine_module_folder() {
  static const std::string folder = [] {
    Dl_info info{};
    // The function's own address lies in the library that holds this code, so dladdr reports that
    // library's file.
    if (::dladdr(reinterpret_cast<const void*>(&engine_module_folder), &info) == 0 || info.dli_fname == nullptr)
      return std::string();
    try {
      return paths::parent(paths::realpath(info.dli_fname));
    } catch (const std::exception&) {
      return std::string();
    }
  }();
  return folder;
}

std::optional<std::string> pythonpath_without(std::string_view value, std::string_view folder, std::string_view cwd) {
  std::string kept;
  bool any = false;
  for (std::string_view entry : text::split(value, ":")) {
    // An entry that fails to resolve is also "", so without the empty check an unknown folder
    // would drop such entries.
    if (!folder.empty() && resolved_entry(entry, cwd) == folder) continue;
    // Testing `any` rather than kept.empty() preserves a leading empty entry: ":/a" stays ":/a".
    if (any) kept += ':';
    kept.append(entry);
    any = true;
  }
  if (!any) return std::nullopt;
  return kept;
}

std::vector<std::string> child_environment(const std::vector<std::string_view>& names, std::string_view cwd) {
  std::vector<std::string> out;
  for (std::string& entry : environment_without(names)) {
    if (!text::starts_with(entry, kPythonPath)) {
      out.push_back(std::move(entry));
      continue;
    }
    const std::optional<std::string> kept =
        pythonpath_without(std::string_view(entry).substr(kPythonPath.size()), engine_module_folder(), cwd);
    if (kept) out.push_back(std::string(kPythonPath) + *kept);
  }
  return out;
}

}  // namespace core
