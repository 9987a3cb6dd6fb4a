#include "platform/providers/messages.h"

#include <cassert>
#include <cstdint>

#include "core/text.h"

namespace providers {

using core::Json;

namespace {

// The position an event's "index" names (0 when it has none), checked: an
// existing block or the next one. Anything else (negative, fractional, far
// ahead) is a protocol error, so a hostile stream cannot make the message
// grow by its index.
std::size_t block_index(const Json& data, std::size_t blocks) {
  if (!data.contains("index")) return 0;
  const Json& index = data["index"];
  const bool whole = index.is_number_unsigned() || (index.is_number_integer() && index.get<std::int64_t>() >= 0);
  if (!whole || index.get<std::uint64_t>() > blocks)
    throw StreamError("the provider's stream named content block " + index.dump() + " of a message with " +
                      std::to_string(blocks) + " block(s): a block index names an existing block or the next one");
  return static_cast<std::size_t>(index.get<std::uint64_t>());
}

// The block an event names, the next one added when it is new.
Json& block_at(Json& message, const Json& data) {
  Json& content = message["content"];
  if (!content.is_array()) content = Json::array();
  const std::size_t at = block_index(data, content.size());
  if (at == content.size()) content.push_back(Json::object());
  return content[at];
}

// Appends in place: a long answer arrives in many small pieces.
void append_text(Json& block, const char* field, const Json& piece) {
  if (!piece.is_string()) return;
  Json& text = block[field];
  if (!text.is_string()) text = std::string();
  text.get_ref<std::string&>() += piece.get_ref<const std::string&>();
}

}  // namespace

void MessageAssembler::on_event(std::string_view name, const Json& data) {
  const std::string type = data.contains("type") && data["type"].is_string() ? data["type"].get<std::string>()
                                                                                : std::string(name);
  if (type == "message_start") {
    if (data.contains("message")) message_ = data["message"];
    if (!message_.contains("content") || !message_["content"].is_array()) message_["content"] = Json::array();
  } else if (type == "content_block_start") {
    Json& block = block_at(message_, data);
    block = data.value("content_block", Json::object());
    partial_json(data).clear();
  } else if (type == "content_block_delta") {
    Json& block = block_at(message_, data);
    const Json delta = data.value("delta", Json::object());
    const std::string kind = delta.value("type", "");
    if (kind == "text_delta") {
      append_text(block, "text", delta.value("text", Json()));
    } else if (kind == "thinking_delta") {
      append_text(block, "thinking", delta.value("thinking", Json()));
    } else if (kind == "signature_delta") {
      append_text(block, "signature", delta.value("signature", Json()));
    } else if (kind == "input_json_delta") {
      partial_json(data) += delta.value("partial_json", "");
    }
  } else if (type == "content_block_stop") {
    finish_block(data);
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

// Called after block_at, so the index names one of the blocks.
std::string& MessageAssembler::partial_json(const Json& data) {
  const std::size_t blocks = message_["content"].size();
  const std::size_t at = block_index(data, blocks);
  assert(at < blocks);
  if (partial_json_.size() < blocks) partial_json_.resize(blocks);
  return partial_json_[at];
}

void MessageAssembler::finish_block(const Json& data) {
  Json& block = block_at(message_, data);
  std::string& text = partial_json(data);
  if (text.empty()) return;
  block["input"] = core::parse_json(text);
  text.clear();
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
