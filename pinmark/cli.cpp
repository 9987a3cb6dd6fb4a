#include "pinmark/cli.h"

#include <sys/stat.h>

#include "core/errors.h"
#include "core/files.h"
#include "core/text.h"
#include "deepcall/runner.h"
#include "pinmark/anchors.h"
#include "pinmark/cascade.h"
#include "pinmark/driver.h"

namespace pinmark::cli {

using core::Json;

Json build_document(const std::string& path, std::vector<std::string>* outside) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return analyze_directory(path, outside);
  const std::string text = core::read_text(path);
  const std::string name = core::paths::name(path);
  Json files = Json::object();
  Json record;
  try {
    record = analyze_file(name, text);
  } catch (const core::ParseBudgetError& e) {
    warn_left_out(name, e.what());
  }
  if (!record.is_null()) files[name] = std::move(record);
  compute_cascades(files);
  Json anchors = build_anchors(files);
  return anchor_document(core::paths::parent(path), std::move(files), std::move(anchors));
}

std::string document_text(const Json& doc, bool pretty) {
  std::string text =
      core::dumps(doc, pretty ? core::DumpOptions::indented(2, false) : core::DumpOptions::spaced(false));
  // A file name that is not UTF-8 cannot be written as UTF-8 text.
  if (!core::text::is_valid_utf8(text))
    throw core::ValueError("'utf-8' codec can't encode the document: a file name is not valid UTF-8");
  return text;
}

Counts run(const std::string& path, const std::string& out, bool pretty) {
  // The scans walk syntax trees: they run on a big-stack worker.
  std::vector<std::string> outside;
  const Json doc = deepcall::run_deep([&] { return build_document(path, &outside); });
  const std::string text = document_text(doc, pretty);
  try {
    core::atomic_write(out, text);
  } catch (const core::OSError& e) {
    // Name the output the user gave, not the temporary file beside it.
    throw core::OSError(e.err, out);
  }
  return {doc.at("files").size(), doc.at("anchors").size(), std::move(outside)};
}

}  // namespace pinmark::cli
