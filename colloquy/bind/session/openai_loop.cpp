// Shim of the OpenAI-compatible loop: its host over the session object,
// reading the stream chunk by chunk.
#include <string>

#include "colloquy/bind/session/turn_host.h"

namespace colloquy::bind::chat {

namespace {

namespace ss = colloquy::session;

// A field's text when it is a str; "" for None, an absent field or another
// type.
std::string text_field(py::handle record, const char* name) {
  py::object v = cp::field_of(record, name);
  if (!PyUnicode_Check(v.ptr())) return std::string();
  return cp::utf8(v);
}

ss::ToolFragment tool_fragment(py::handle f) {
  ss::ToolFragment out;
  py::object index = cp::field_of(f, "index");
  if (!index.is_none()) out.index = cp::int_arg(index, "tool call index");
  out.id = text_field(f, "id");
  py::object function = cp::field_of(f, "function");
  if (function.is_none()) return out;
  out.has_function = true;
  out.name = text_field(function, "name");
  out.arguments = text_field(function, "arguments");
  return out;
}

py::object opt_str(const std::optional<std::string>& v) { return v ? py::object(cp::str_of(*v)) : py::object(py::none()); }

// The StreamedToolCall record the narration pieces read.
py::dict call_record(const ss::StreamedToolCall& call) {
  py::dict out;
  out["id"] = opt_str(call.id);
  out["name"] = opt_str(call.name);
  out["arguments"] = cp::str_of(call.arguments);
  return out;
}

class OpenAISteps final : public SessionSteps<ss::OpenAIHost> {
 public:
  using SessionSteps::SessionSteps;

  ss::RequestSettings request_settings() override {
    ss::RequestSettings out;
    py::object cap = self_.attr("max_output_tokens");
    if (!cap.is_none() && cp::truthy(cap)) out.max_output_tokens = cp::int_arg(cap, "max_output_tokens");
    out.openai_native = cp::truthy(self_.attr("_openai_native"));
    out.model_id = cp::str_arg(self_.attr("model_id"), "model_id");
    out.deepseek_effort = cp::str_arg(self_.attr("_deepseek_effort"), "_deepseek_effort");
    return out;
  }

  // The client waits for each chunk with the GIL released, so hosts see the
  // live fields grow.
  void open_stream(const core::Json& extras) override {
    clear_round();
    records_ = py::list();
    ids_.clear();
    usage_ = py::none();
    py::dict kwargs;
    kwargs["model"] = self_.attr("model_id");
    kwargs["messages"] = self_.attr("messages");
    kwargs["tools"] = self_.attr("tools_openai");
    kwargs["tool_choice"] = "auto";
    kwargs["stream"] = true;
    py::dict options;
    options["include_usage"] = true;
    kwargs["stream_options"] = options;
    for (const auto& [name, value] : extras.items()) kwargs[text(name)] = cp::to_python(value);
    py::object stream = self_.attr("client").attr("chat").attr("completions").attr("create")(**kwargs);
    chunks_ = py::iter(stream);
  }

  std::optional<ss::StreamChunk> next_chunk() override {
    PyObject* next = PyIter_Next(chunks_.ptr());
    if (!next) {
      if (PyErr_Occurred()) throw py::error_already_set();
      return std::nullopt;
    }
    py::object chunk = py::reinterpret_steal<py::object>(next);
    ss::StreamChunk out;
    if (py::object u = cp::field_of(chunk, "usage"); !u.is_none()) {
      usage_ = u;
      out.has_usage = true;
    }
    py::object choices = cp::field_of(chunk, "choices");
    if (choices.is_none() || !cp::truthy(choices)) return out;
    out.has_choice = true;
    py::object choice = choices[py::int_(0)];
    out.finish = text_field(choice, "finish_reason");
    py::object delta = cp::field_of(choice, "delta");
    out.reasoning = text_field(delta, "reasoning_content");
    out.content = text_field(delta, "content");
    fragments_ = cp::field_of(delta, "tool_calls");
    out.has_fragments = !fragments_.is_none();
    return out;
  }

  std::vector<ss::ToolFragment> chunk_fragments() override {
    std::vector<ss::ToolFragment> out;
    for (py::handle f : fragments_) out.push_back(tool_fragment(f));
    return out;
  }

  void tally_usage() override { self_.attr("_tally_usage")(usage_); }

  void show_reasoning(std::string_view reasoning) override { set(self_, "latest_reasoning", cp::str_of(reasoning)); }
  void show_estimate(std::int64_t estimate) override { set(self_, "turn_live_estimate", py::int_(estimate)); }
  bool live_transcript() override { return cp::truthy(m_.attr("LIVE_TRANSCRIPT")); }
  std::string transcript() override { return cp::name_arg(self_.attr("transcript"), "transcript"); }
  void set_transcript(std::string_view t) override { set(self_, "transcript", cp::str_of(t)); }
  bool echo_reasoning() override { return cp::truthy(self_.attr("_deepseek")); }

  void add_call(const ss::StreamedToolCall& call, const core::Json& input) override {
    SessionSteps::add_call(m_.attr("_canon_tool")(cp::str_of(*call.name)), cp::to_python(input));
    records_.append(call_record(call));
    ids_.push_back(*call.id);
  }

  std::string transcript_tool_line(std::size_t i) override {
    return cp::name_arg(self_.attr("_transcript_tool_line")(records_[i]), "_transcript_tool_line");
  }

  void append_tool_round(const core::Json& assistant) override {
    append(cp::to_python(assistant));
    for (std::size_t i = 0; i < ids_.size(); ++i) {
      py::dict reply;
      reply["role"] = "tool";
      reply["tool_call_id"] = cp::str_of(ids_[i]);
      reply["content"] = this->reply(i);
      append(reply);
    }
  }

  void add_plan_nudge() override {
    py::object nudge = self_.attr("_plan_nudge_message")(records_);
    if (!nudge.is_none()) append(nudge);
  }

  void append_message(const core::Json& record) override { append(cp::to_python(record)); }

 private:
  py::object chunks_, usage_, fragments_;
  py::list records_;
  std::vector<std::string> ids_;
};

py::str ask_openai(py::module_ m, const py::object& self) {
  OpenAISteps steps(std::move(m), self);
  return cp::str_of(ss::run_openai_turn(steps));
}

}  // namespace

void define_openai_loop(py::module_ m, py::object& cls) {
  define_method(cls, "_ask_openai", [m](const py::object& self) { return ask_openai(m, self); },
         "The model side of one turn over an OpenAI-compatible endpoint: rounds of streamed requests and tool calls "
         "until the model answers.");
}

}  // namespace colloquy::bind::chat
