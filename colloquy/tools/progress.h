// The progress every tool call reports: the schema field's description and
// how a reported value moves the session's progress.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/json.h"

namespace colloquy::tools {

extern const std::string_view PROGRESS_DESCRIPTION;

// The schema field every tool offers: an integer with that description.
core::Json progress_field();

// A reported value from 0 to 100 cut to an integer; none for any other
// (NaN too).
std::optional<std::int64_t> reported_progress(double value);

// What the session's progress becomes after a report of `now`: it only goes
// up (a session without the field gets one); none when it stays.
std::optional<std::int64_t> raised_progress(std::int64_t now, std::int64_t before, bool has_progress);

}  // namespace colloquy::tools
