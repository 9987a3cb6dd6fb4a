// The anchor join: one card per handle (id, class, tag, attribute name) with
// the sites that declare, style, grab and use it, across every file.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace pinmark {

// The handle key of (kind, name): "#id", ".class", "[attr]", a bare tag;
// none for any other kind.
std::optional<std::string> _anchor_key(std::string_view kind, std::string_view name);

// Handle key to card, in the order the cards were created, from a `files`
// map (file key to per-file record) after the cascade. Reads the records only.
core::Json build_anchors(const core::Json& files);

}  // namespace pinmark
