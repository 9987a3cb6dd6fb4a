// The reference texts that read_reference serves, by topic, in their order.
#pragma once
#include <array>
#include <string_view>

#include "core/json.h"

namespace colloquy::dispatch {

struct ReferenceTopic {
  std::string_view name;
  std::string_view text;
};

// "artifact", "uids", "languages", "markup". Tools are named canonically; the
// caller aliases the text on the way out.
extern const std::array<ReferenceTopic, 4> REFERENCE_TOPICS;

// The topics as a map of name -> text.
core::Json reference_topic_map();

}  // namespace colloquy::dispatch
