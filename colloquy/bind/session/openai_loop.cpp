// Shim of the OpenAI-compatible loop: its host over the session object,
// reading the stream chunk by chunk.
#include <string>

#include "colloquy/bind/session/turn_host.h"
#include "colloquy/session/requests.h"
#include "colloquy/session/response_reads.h"

namespace colloquy::bind::chat {

namespace {

namespace ss = colloquy::session;
using Tree = cp::HostTree;

// Runs one turn against an OpenAI-compatible client by giving the shared turn driver the steps it
// calls. open_stream resets the round and starts a request, next_chunk pulls one chunk and updates
// usage_ and fragments_, and chunk_fragments reads the tool-call pieces from there. Completed
// calls go into round_, which the steps inherited from SessionSteps run and serialize. One object
// serves the whole turn, so state from one round has to be cleared before the next stream opens.
class OpenAISteps final : public SessionSteps<ss::TreeOpenAIHost<Tree>> {
 public:
  using SessionSteps::SessionSteps;

  ss::RequestSettings request_settings() override { return ss::request_settings<Tree>(self_); }

  // The client waits for each chunk with the GIL released, so hosts see the
  // live fields grow.
  void open_stream(const core::Json& extras) override {
    clear_round();
    start_round();
    // Without this reset, a stream that reports no usage would have the previous round's figures
    // tallied a second time.
    usage_ = py::none();
    py::object kwargs = ss::openai_request<Tree>(self_, extras);
    py::object stream = self_.attr("client").attr("chat").attr("completions").attr("create")(**kwargs);
    chunks_ = py::iter(stream);
  }

  std::optional<ss::StreamChunk> next_chunk() override {
    // PyIter_Next returns null both at the end of the stream and on an error, so the error
    // indicator has to be checked to tell them apart.
    PyObject* next = PyIter_Next(chunks_.ptr());
    if (!next) {
      if (PyErr_Occurred()) throw py::error_already_set();
      return std::nullopt;
    }
    // The chunk arrives as a new reference, and reinterpret_steal takes it over without another
    // increment.
    return ss::stream_chunk<Tree>(py::reinterpret_steal<py::object>(next), usage_, fragments_);
  }

  std::vector<ss::ToolFragment> chunk_fragments() override { return ss::tool_fragments<Tree>(fragments_); }

  void tally_usage() override { self_.attr("_tally_usage")(usage_); }

  void add_call(const ss::StreamedToolCall& call, const core::Json& input) override {
    // The round holds the canonical tool name, so run_call and the edit ordering see that name
    // even if the model sent an alias.
    round_.add(m_.attr("_canon_tool")(cp::str_of(*call.name)), cp::to_python(input));
    note_call(call);
  }

  std::string transcript_tool_line(std::size_t i) override {
    return cp::name_arg(self_.attr("_transcript_tool_line")(Tree::nth(records_, i)), "_transcript_tool_line");
  }

  void add_plan_nudge() override {
    py::object nudge = self_.attr("_plan_nudge_message")(records_);
    if (!nudge.is_none()) append(nudge);
  }

 private:
  py::object chunks_, usage_, fragments_;
};

py::str ask_openai(py::module_ m, const py::object& self) {
  OpenAISteps steps(std::move(m), self);
  return cp::str_of(ss::run_openai_turn(steps));
}

}  // namespace

void define_openai_loop(py::module_ m, py::object& cls) {
  cp::define_module_method(cls, "_ask_openai", m, &ask_openai,
         "The model side of one turn over an OpenAI-compatible endpoint: rounds of streamed requests and tool calls "
         "until the model answers.");
}

}  // namespace colloquy::bind::chat
