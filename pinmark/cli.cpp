/*
 * Turns a directory or a single file into a document, by two routes. build_document returns the
 * whole document as Json for document_text to write out, while run packs each record as its scan
 * ends and streams the document to disk. run needs its order: the scans fill the packed project,
 * the cascade and plan are computed from its view, and the names are checked before the output is
 * touched. On both routes a single file over the parse budget is left out with a warning instead
 * of stopping the run.
 */
#include "pinmark/cli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/errors.h"
#include "core/files.h"
#include "core/text.h"
#include "deepcall/deepcall.h"
#include "pinmark/anchors.h"
#include "pinmark/cascade.h"
#include "pinmark/driver.h"
#include "pinmark/emit.h"
#include "pinmark/packed.h"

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
  // A file over the budget leaves the record null, and the document is then built with no files.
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

namespace {

// The project of a directory run or of one file, packed as the scans finish.
struct Packed {
  PackedProject project;
  std::string root;
};

Packed pack_project(const std::string& path, bool pretty, std::vector<std::string>* outside) {
  Packed out;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    const std::vector<WalkedFile> walked = walk_web_files(path, outside);
    std::vector<const WalkedFile*> all;
    all.reserve(walked.size());
    for (const WalkedFile& f : walked) all.push_back(&f);
    std::vector<PackedFile> packed(walked.size());
    // Each record is packed into its own slot and its Json dropped at once, so the trees of all
    // files are not held together until the last scan ends.
    std::vector<FileOutcome> outcomes = analyze_files(all, [&](std::size_t i, FileOutcome& o) {
      packed[i] = pack_record(walked[i].key, o.record, pretty);
      o.record = nullptr;
    });
    // Goes in walk order, not in the order the scans ended, so the file order, the warnings and
    // the failure that gets rethrown do not depend on timing.
    for (std::size_t i = 0; i < walked.size(); ++i) {
      const FileOutcome& o = outcomes[i];
      if (o.kind == FileOutcome::Kind::Failed) std::rethrow_exception(o.error);
      if (o.kind == FileOutcome::Kind::OverBudget) warn_left_out(walked[i].key, o.reason);
      if (o.kind == FileOutcome::Kind::Record) add_file(out.project, std::move(packed[i]));
    }
    out.root = core::paths::normal(path);
    return out;
  }
  const std::string text = core::read_text(path);
  const std::string name = core::paths::name(path);
  Json record;
  try {
    record = analyze_file(name, text);
  } catch (const core::ParseBudgetError& e) {
    warn_left_out(name, e.what());
  }
  if (!record.is_null()) add_file(out.project, pack_record(name, record, pretty));
  out.root = core::paths::normal(core::paths::parent(path));
  return out;
}

// A file name that is not UTF-8 cannot be written as UTF-8 text.
void check_names(const Packed& p) {
  bool ok = core::text::is_valid_utf8(p.root);
  for (const FileView& f : p.project.view.files) ok = ok && core::text::is_valid_utf8(f.key);
  if (!ok) throw core::ValueError("'utf-8' codec can't encode the document: a file name is not valid UTF-8");
}

void write_fd(int fd, std::string_view data, const std::string& out) {
  while (!data.empty()) {
    // write() may take only part of the data: of 10,000 bytes with 4,096 written, 5,904 go round
    // again. An interrupted call has written nothing and is repeated as it was.
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw core::OSError(errno, out);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

Counts run(const std::string& path, const std::string& out, bool pretty) {
  // The scans walk syntax trees: they run on a big-stack worker.
  std::vector<std::string> outside;
  Packed packed = deepcall::run_deep([&] { return pack_project(path, pretty, &outside); });
  const IndexPlan plan = cascade_and_plan(packed.project.view);
  check_names(packed);
  // The document goes straight into the temporary file that then takes the
  // output's place, so it is never held whole.
  try {
    core::atomic_write(out, "", 0666, [&](const std::string& tmp) {
      // Without O_CREAT the temporary file has to exist already, and O_NOFOLLOW makes the open
      // fail if its name is a symbolic link.
      const int fd = ::open(tmp.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) throw core::OSError(errno, out);
      try {
        JsonOut json(pretty, [&](std::string_view chunk) { write_fd(fd, chunk, out); });
        write_document(json, packed.root, packed.project, plan);
      } catch (...) {
        ::close(fd);
        throw;
      }
      // Some file systems report a failed write only at close, so it is checked before the file
      // can take the output's place.
      if (::close(fd) != 0) throw core::OSError(errno, out);
    });
  } catch (const core::OSError& e) {
    // Name the output the user gave, not the temporary file beside it.
    throw core::OSError(e.err, out);
  }
  return {packed.project.files.size(), plan.anchors.cards.size(), std::move(outside)};
}

}  // namespace pinmark::cli
