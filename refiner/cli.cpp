#include "refiner/cli.h"

#include <vector>

#include "core/depth.h"
#include "deepcall/deepcall.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/text.h"
#include "refiner/enriched.h"

namespace refiner::cli {

using core::Json;

std::string default_output_path(std::string_view raw) {
  std::string path = core::paths::normal(raw);
  const auto slash = path.rfind('/');
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  const auto dot = path.rfind('.');
  if (dot != std::string::npos && dot > start && start < path.size()) path.erase(dot);
  return path + ".parsed.json";
}

Json read_map(const std::string& path) {
  const std::string bytes = core::read_bytes(path);
  if (!core::text::is_valid_utf8(bytes))
    throw core::ValueError("'utf-8' codec can't decode " + path + ": invalid UTF-8");
  if (core::text::starts_with(bytes, "\xEF\xBB\xBF"))
    throw core::ValueError("Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)");
  // The writer and the copies recurse per nesting level; refuse what the
  // host's own reader refuses at its recursion limit.
  return core::parse_json(bytes);
}

namespace {
std::size_t entries(const Json& enriched, const char* key) {
  const Json& v = enriched.at(key);
  if (!v.is_array() && !v.is_object())
    throw core::TypeError(std::string("the map's ") + key + " has no length");
  return v.size();
}
}  // namespace

std::string run(const std::string& raw, const std::string& out, bool pretty) {
  Json data = read_map(raw);
  if (!data.is_object()) throw core::TypeError("the map document must be a JSON object");
  Json enriched = deepcall::run_deep([&] { return parse(std::move(data)); });
  const std::string text = core::dumps(
      enriched, pretty ? core::DumpOptions::indented(2, false) : core::DumpOptions::spaced(false));
  // Counted before writing, so a map the summary cannot describe leaves no file.
  const std::string summary = "Wrote " + std::to_string(entries(enriched, "symbols")) + " symbols, " +
                              std::to_string(entries(enriched, "edges")) + " edges, " +
                              std::to_string(entries(enriched, "candidate_edges")) +
                              " candidate edge(s) to ";
  const std::string target = out.empty() ? default_output_path(raw) : out;
  try {
    core::atomic_write(target, text);
  } catch (const core::OSError& e) {
    // Name the output the user gave, not the temporary file beside it.
    throw core::OSError(e.err, target);
  }
  return summary + core::paths::normal(target);
}

}  // namespace refiner::cli
