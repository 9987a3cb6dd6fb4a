/*
 * Builds one page of a symbol's outline together with rows for its children. skim_source resolves
 * the name first, turns a miss into an error and passes an ambiguous answer on; otherwise it
 * extends the resolved row with the outline page and the members. The members are not paged, so
 * they come in full with each page.
 */
#include "colloquy/index/skim.h"

#include <string_view>
#include <vector>

#include "colloquy/index/resolve.h"
#include "colloquy/index/rows.h"
#include "core/text.h"

namespace colloquy::index {

namespace {

std::string page_text(std::string_view skim, std::int64_t offset, std::int64_t page_size) {
  const std::vector<std::string_view> lines = core::text::splitlines(skim);
  const auto total = static_cast<std::int64_t>(lines.size());
  const std::int64_t first = offset < total ? offset : total;
  // Compared with total - page_size so that a huge page_size cannot overflow the sum. With 25
  // steps and pages of 10, offset 10 ends at 20 and offset 20 ends at 25.
  const std::int64_t last = offset < total - page_size ? offset + page_size : total;
  if (offset > 0 && first == last)
    return "(offset " + std::to_string(offset) + " is past the end -- the outline has " + std::to_string(total) +
           " steps)";
  std::string out;
  for (std::int64_t i = first; i < last; ++i) {
    if (i > first) out += '\n';
    out += lines[static_cast<std::size_t>(i)];
  }
  const std::int64_t shown_to = last;
  if (offset > 0 || shown_to < total) {
    if (last > first) out += '\n';
    // Offsets count from 0 but the steps shown count from 1: offset 10 prints "steps 11-20 of 25"
    // and names 20 as the next offset.
    out += "[steps " + std::to_string(offset + 1) + "-" + std::to_string(shown_to) + " of " + std::to_string(total);
    out += shown_to < total ? " -- call again with offset=" + std::to_string(shown_to) + " for the next page]" : "]";
  }
  return out;
}

}  // namespace

Json skim_source(const CodeIndex& ix, const std::string& name_or_id,
                 const std::function<std::optional<std::string>(const std::string&)>& skim_of,
                 const std::function<std::int64_t()>& offset, std::int64_t page_size) {
  Json page = resolve_one(ix, name_or_id);
  if (page.is_null()) return no_symbol_matching(name_or_id);
  if (!is_single(page)) return page;
  const std::string id = page.at("id").get<std::string>();
  const std::optional<std::string> skim = skim_of(id);
  const bool has_skim = skim && !skim->empty();
  if (has_skim) {
    const std::int64_t from = offset();
    page["skim"] = page_text(*skim, from < 0 ? 0 : from, page_size);
  }
  if (const IdList* children = ix.children_of.find(id); children != nullptr && !children->empty()) {
    Json members = Json::array();
    for (const std::string& child : *children) members.push_back(brief(ix, child));
    page["members"] = std::move(members);
  }
  // A page with members but no outline carries neither skim nor note.
  if (!has_skim && !page.contains("members")) {
    page["skim"] = nullptr;
    page["note"] = SKIM_EMPTY_NOTE;
  }
  return page;
}

}  // namespace colloquy::index
