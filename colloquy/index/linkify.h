// Answer linking: inline code spans of rendered answer HTML that name exactly
// one node (or directory) of the mention index become navigation references.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "colloquy/index/mentions.h"

namespace colloquy::index {

// The html with its links defused first, then every "<code>TEXT</code>"
// (TEXT without "<" or a line feed) whose lookup text names one id rewritten
// as <code class="nav-ref" data-nav-id="ID">TEXT</code>.
std::string linkify(const MentionIndex& mentions, std::string_view answer_html);
// The same over another form of the index: the one id a lookup text names
// (a view valid until the next call), or none.
using SoleId = std::function<std::optional<std::string_view>(std::string_view text)>;
std::string linkify(const SoleId& sole_id, std::string_view answer_html);

}  // namespace colloquy::index
