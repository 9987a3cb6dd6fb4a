#include "platform/providers/messages.h"

#include "core/text.h"

namespace providers {

using core::Json;

namespace {

Json& block_at(Json& message, std::size_t index) {
  Json& content = message["content"];
  if (!content.is_array()) content = Json::array();
  while (content.size() <= index) content.push_back(Json::object());
  return content[index];
}

void append_text(Json& block, const char* field, const Json& piece) {
  if (!piece.is_string()) return;
  const std::string before = block.contains(field) && block[field].is_string() ? block[field].get<std::string>() : "";
  block[field] = before + piece.get<std::string>();
}

}  // namespace

void MessageAssembler::on_event(std::string_view name, const Json& data) {
  const std::string type = data.contains("type") && data["type"].is_string() ? data["type"].get<std::string>()
                                                                                : std::string(name);
  if (type == "message_start") {
    if (data.contains("message")) message_ = data["message"];
    if (!message_.contains("content") || !message_["content"].is_array()) message_["content"] = Json::array();
  } else if (type == "content_block_start") {
    const std::size_t index = data.value("index", 0u);
    block_at(message_, index) = data.value("content_block", Json::object());
    if (partial_json_.size() <= index) partial_json_.resize(index + 1);
    partial_json_[index].clear();
  } else if (type == "content_block_delta") {
    const std::size_t index = data.value("index", 0u);
    Json& block = block_at(message_, index);
    const Json delta = data.value("delta", Json::object());
    const std::string kind = delta.value("type", "");
    if (kind == "text_delta") {
      append_text(block, "text", delta.value("text", Json()));
    } else if (kind == "thinking_delta") {
      append_text(block, "thinking", delta.value("thinking", Json()));
    } else if (kind == "signature_delta") {
      append_text(block, "signature", delta.value("signature", Json()));
    } else if (kind == "input_json_delta") {
      if (partial_json_.size() <= index) partial_json_.resize(index + 1);
      partial_json_[index] += delta.value("partial_json", "");
    }
  } else if (type == "content_block_stop") {
    finish_block(data.value("index", 0u));
  } else if (type == "message_delta") {
    if (data.contains("delta") && data["delta"].is_object())
      for (const auto& [k, v] : data["delta"].items()) message_[k] = v;
    if (data.contains("usage") && data["usage"].is_object()) {
      Json& usage = message_["usage"];
      if (!usage.is_object()) usage = Json::object();
      for (const auto& [k, v] : data["usage"].items()) usage[k] = v;
    }
  } else if (type == "message_stop") {
    stopped_ = true;
  } else if (type == "error") {
    throw StreamError(error_message(data.dump()));
  }
  // "ping" and unknown events carry nothing to keep.
}

void MessageAssembler::finish_block(std::size_t index) {
  if (index >= partial_json_.size() || partial_json_[index].empty()) return;
  Json& block = block_at(message_, index);
  block["input"] = core::parse_json(partial_json_[index]);
  partial_json_[index].clear();
}

std::string error_message(std::string_view body) {
  try {
    const Json j = core::parse_json(body);
    if (j.is_object() && j.contains("error")) {
      const Json& e = j["error"];
      if (e.is_object() && e.contains("message") && e["message"].is_string()) return e["message"].get<std::string>();
      if (e.is_string()) return e.get<std::string>();
    }
  } catch (const std::exception&) {
  }
  return core::text::cap_dots(core::text::decode_utf8(body), 300);
}

}  // namespace providers
