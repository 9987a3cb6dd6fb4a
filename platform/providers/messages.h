// Assembling a streamed Anthropic message from its server-sent events, and
// the provider's message out of an error body.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace providers {

// Feed the events of one streamed message in order; message() is the
// message as a plain request would have returned it.
class MessageAssembler {
 public:
  // Takes one event (its name and JSON data). An "error" event raises
  // StreamError with the provider's message, and so does an event whose
  // block index names neither an existing block nor the next one.
  void on_event(std::string_view name, const core::Json& data);
  bool stopped() const { return stopped_; }
  const core::Json& message() const { return message_; }

 private:
  // The tool input text of the block an event names.
  std::string& partial_json(const core::Json& data);
  void finish_block(const core::Json& data);

  core::Json message_ = core::Json::object();
  std::vector<std::string> partial_json_;  // per block: tool input as it arrives
  bool stopped_ = false;
};

struct StreamError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The provider's message in an error body ({"error": {"message": ...}}, or
// {"error": "..."}), else the body's start.
std::string error_message(std::string_view body);

}  // namespace providers
