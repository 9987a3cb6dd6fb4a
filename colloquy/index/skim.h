// Skim pages: one page of a scope's stored body outline, with the rows of
// its direct members.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "colloquy/index/code_index.h"

namespace colloquy::index {

inline constexpr const char* SKIM_EMPTY_NOTE =
    "no calls and no members here -- it's declarations/data only; read_source for the actual body";

// The answer of `skim_source`: the no-match or ambiguity answer, or the
// page. `skim_of(id)` gives the scope's stored outline (nullopt when none);
// `offset()` reads the page offset, called only for a non-empty outline (it
// may raise), and is raised to 0 here when negative.
Json skim_source(const CodeIndex& index, const std::string& name_or_id,
                 const std::function<std::optional<std::string>(const std::string&)>& skim_of,
                 const std::function<std::int64_t()>& offset, std::int64_t page_size);

}  // namespace colloquy::index
