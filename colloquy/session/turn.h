// Texts of the ask turn: the run notice and the prefixes of the question.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace colloquy::session {

// The notice that the user ran code from the graph, for the printed form of
// the pending value; ends in two line breaks.
std::string run_notice(std::string_view printed);

// What goes in front of the question: the resume context, then the run notice
// (each only when present), with nothing between them.
std::string question_prefix(const std::optional<std::string>& resume_context,
                            const std::optional<std::string>& notice_printed);

}  // namespace colloquy::session
