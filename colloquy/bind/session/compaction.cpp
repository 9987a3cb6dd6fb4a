// Shims of context compaction: the compaction's host over the session, with
// each message's length kept between checks, and the stubbing of old tool
// results.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "colloquy/bind/session/kit.h"
#include "colloquy/session/compaction.h"
#include "colloquy/session/module_values.h"
#include "colloquy/session/result_stubs.h"
#include "colloquy/session/summary.h"
#include "colloquy/session/tree_hosts.h"
#include "core/py/host_tree.h"
#include "core/py/memo.h"
#include "core/py/module_values.h"
#include "core/py/record_reads.h"

namespace colloquy::bind::chat {

namespace {

namespace cs = colloquy::session;


// Each message's measured length, kept between checks and measured again
// when the message changed (a folded interjection, the moved cache marker,
// a stub).
using SizeCache = cp::RecordMemo<std::int64_t>;

std::int64_t measured(py::handle msg) { return static_cast<std::int64_t>(plain_json(msg).size()); }

SizeCache& size_cache(const py::object& self) { return cp::held_on<SizeCache>(self, "_message_sizes"); }

py::list history_of(const py::object& self) { return cp::list_arg(self.attr("messages"), "messages"); }

void write_stderr_line(const std::string& line) {
  py::object err = py::module_::import("sys").attr("stderr");
  err.attr("write")(text(line + "\n"));
  if (py::hasattr(err, "flush")) err.attr("flush")();
}

// The compaction's host: the session's history and its own methods, looked
// up at each step.
class SessionCompaction final : public cs::TreeCompactionHost<cp::HostTree> {
 public:
  explicit SessionCompaction(const py::object& self) : TreeCompactionHost(colloquy_module(), self, history_of(self)) {}

  std::vector<std::int64_t> lengths() override {
    return size_cache(self_).values(py::reinterpret_borrow<py::list>(messages_), measured);
  }
  void stub_old_results(std::size_t cutoff) override { self_.attr("_stub_old_results")(cutoff); }
  std::string user_messages_block() override {
    return cp::name_arg(self_.attr("_user_messages_block")(), "user block");
  }
  Summary summarize(std::string_view users) override {
    try {
      py::object rendered = self_.attr("_render_for_summary")(old_);
      return {cp::name_arg(self_.attr("_summarize")(rendered, text(users)), "summary"), ""};
    } catch (py::error_already_set& e) {
      // Only errors of the Exception family are a failed summary; an
      // interrupt or an exit request passes.
      if (!ordinary_error(e)) throw;
      return {"", cs::failure_text(cp::error_type_name(e), cp::utf8(py::str(e.value())))};
    }
  }
  std::optional<std::string> archive(std::string_view summary) override {
    py::object archived = self_.attr("_archive_compacted")(old_, text(summary));
    if (archived.is_none()) return std::nullopt;
    return cp::str_text(archived);
  }
  void report(std::string_view line) override { write_stderr_line(std::string(line)); }
  void fold_old() override { self_.attr("folded_messages").attr("extend")(old_); }
  void replace_old(std::string_view note) override {
    py::list replacement;
    replacement.append(message("user", text(note)));
    if (PyList_SetSlice(messages_.ptr(), static_cast<Py_ssize_t>(head_), static_cast<Py_ssize_t>(cut_),
                        replacement.ptr()) != 0)
      throw py::error_already_set();
    set(self_, "_log_mark", py::int_(py::len(self_.attr("user_log"))));
  }
};

void compact_history(const py::object& self) {
  SessionCompaction host(self);
  cs::compact_history(host);
}

// How an assistant message's tool_calls are read for the stub labels.
using cp::Read;
constexpr cp::FieldRead kStubFunction[] = {{"name", Read::shown}, {"arguments", Read::text}};
constexpr cp::FieldRead kStubCall[] = {{"id", Read::id}, {"function", Read::filled, kStubFunction}};
constexpr cp::FieldRead kCallList[] = {{"tool_calls", Read::each, kStubCall}};

void stub_old_results(const py::object& self, const py::object& cutoff_arg) {
  const std::int64_t cutoff = cp::int_arg(cutoff_arg, "cutoff");
  py::list messages = history_of(self);
  SizeCache& sizes = size_cache(self);
  std::vector<std::int64_t> lengths = sizes.values(messages, measured);
  py::object key_arg = colloquy_module().attr("_key_arg");
  std::vector<cs::StubCall> calls = cs::history_stub_calls<cp::HostTree>(
      messages, [&](const py::object& input) { return cp::utf8(key_arg(input)); },
      [](const py::object& msg) { return cs::stub_calls(cp::read_fields(msg, kCallList)["tool_calls"]); });
  cs::stub_results_in<cp::HostTree>(messages, std::move(lengths), calls, cutoff,
                                    [&](std::size_t i) { return sizes.refresh(messages[i], measured); });
}


}  // namespace

void define_compaction(py::object& cls) {
  define_method(cls, "_compact_history", &compact_history,
         "Compacts the history when its size estimate is past the high-water mark.");
  define_method(cls, "_stub_old_results", &stub_old_results, "Blanks old tool-result payloads until the history is small.");
}

}  // namespace colloquy::bind::chat

namespace colloquy::bind {

void define_compaction_limits(py::module_& m) { core::py::set_module_values(m, colloquy::session::compaction_values()); }

}  // namespace colloquy::bind
