#include "colloquy/session/openai_loop.h"

#include "core/text.h"

namespace colloquy::session {

namespace tx = core::text;

core::Json request_extras(const RequestSettings& settings) {
  core::Json extras = core::Json::object();
  if (settings.max_output_tokens)
    extras[settings.openai_native ? "max_completion_tokens" : "max_tokens"] = *settings.max_output_tokens;
  if (settings.openai_native && settings.model_id.starts_with("gpt-5.6")) extras["reasoning_effort"] = "none";
  if (!settings.deepseek_effort.empty()) extras["reasoning_effort"] = settings.deepseek_effort;
  return extras;
}

void StreamAssembly::finish_with(std::string_view finish) { finish_ = std::string(finish); }

void StreamAssembly::add_reasoning(std::string_view piece) {
  reasoning_ += piece;
  live_ += static_cast<std::int64_t>(tx::cp_len(piece));
}

void StreamAssembly::add_content(std::string_view piece) {
  text_ += piece;
  live_ += static_cast<std::int64_t>(tx::cp_len(piece));
}

void StreamAssembly::add_fragment(const ToolFragment& fragment) {
  StreamedToolCall* slot = nullptr;
  if (fragment.index) {
    slot = &numbered_[*fragment.index];
  } else {
    if (!unnumbered_) unnumbered_.emplace();
    slot = &*unnumbered_;
  }
  if (!fragment.id.empty()) slot->id = fragment.id;
  if (!fragment.has_function) return;
  if (!fragment.name.empty()) slot->name = fragment.name;
  slot->arguments += fragment.arguments;
}

std::vector<StreamedToolCall> StreamAssembly::calls() const {
  std::vector<StreamedToolCall> out;
  out.reserve(numbered_.size() + 1);
  for (const auto& [index, call] : numbered_) out.push_back(call);
  if (unnumbered_) out.push_back(*unnumbered_);
  return out;
}

bool usable(const StreamedToolCall& call) { return call.id && !call.id->empty() && call.name && !call.name->empty(); }

std::vector<StreamedToolCall> usable_calls(const std::vector<StreamedToolCall>& calls,
                                           const std::optional<std::string>& finish) {
  std::vector<StreamedToolCall> out;
  if (finish == "length") return out;
  for (const StreamedToolCall& call : calls)
    if (usable(call)) out.push_back(call);
  return out;
}

core::Json assistant_message(std::string_view text, std::string_view reasoning, bool echo_reasoning,
                             const std::vector<StreamedToolCall>& calls) {
  core::Json m = core::Json::object();
  m["role"] = "assistant";
  m["content"] = std::string(text);
  if (echo_reasoning && !reasoning.empty()) m["reasoning_content"] = std::string(reasoning);
  if (calls.empty()) return m;
  core::Json entries = core::Json::array();
  for (const StreamedToolCall& call : calls) {
    core::Json entry = core::Json::object();
    entry["id"] = call.id.value_or("");
    entry["type"] = "function";
    core::Json function = core::Json::object();
    function["name"] = call.name.value_or("");
    function["arguments"] = call.arguments;
    entry["function"] = std::move(function);
    entries.push_back(std::move(entry));
  }
  m["tool_calls"] = std::move(entries);
  return m;
}

core::Json user_message(std::string_view content) {
  core::Json m = core::Json::object();
  m["role"] = "user";
  m["content"] = std::string(content);
  return m;
}

std::string answer_text(std::string_view text, std::string_view reasoning) {
  if (!text.empty()) return std::string(text);
  return std::string(tx::strip(reasoning));
}

std::string with_reasoning(std::string_view transcript, std::string_view reasoning) {
  std::string out(transcript);
  const std::string_view r = tx::strip(reasoning);
  if (r.empty()) return out;
  out += r;
  out += '\n';
  return out;
}

}  // namespace colloquy::session
