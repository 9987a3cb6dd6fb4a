/*
 * Turns the facts of a write into the wording and JSON that the agent reads back. The functions
 * share no state and call no editor, index or ledger; what they need comes in as arguments, and
 * the host page check also resolves two folder paths. The revert receipt is where most of the
 * helpers meet: it joins the short file name, the aim, the numbered block and the retry advice.
 */
#include "colloquy/dispatch/writes.h"

#include "core/paths.h"
#include "core/quote.h"
#include "core/text.h"

namespace colloquy::dispatch {

// The match is exact: other text, even "OK" in capitals, counts as a failed parse.
bool syntax_passes(const std::optional<std::string>& verdict) {
  return !verdict || verdict->empty() || *verdict == "ok";
}

std::string retry_advice(std::int64_t n) {
  // Counts 1 and 2 get the gentle advice; from 3 on the text names the count and asks for a
  // whole-block rewrite.
  if (n < REVERT_THRASH_CAP)
    return "re-read the exact region with read_source (the pre-edit line numbers are valid again) and send a "
           "corrected, complete block.";
  return "this is auto-revert #" + std::to_string(n) +
         " in a row -- STOP editing blind. read_source the WHOLE enclosing symbol, check the bracket/indent "
         "structure that keeps breaking, and replace the entire block in one write instead of nudging single lines.";
}

std::string short_name(std::string_view path) {
  // With no separator the whole path is the name; a path that ends in one gives an empty name.
  const std::size_t cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::vector<std::string> content_lines(std::string_view content) {
  std::vector<std::string> out;
  for (std::string_view line : core::text::splitlines(content)) out.emplace_back(line);
  return out;
}

std::vector<std::string> numbered_block(std::string_view content) {
  std::vector<std::string> out;
  std::size_t i = 0;
  // Numbers count from 1 within the block, not from its place in the file.
  for (std::string_view line : core::text::splitlines(content))
    out.push_back(std::to_string(++i) + ": " + std::string(line));
  return out;
}

std::string addressed(const Aim& aim) {
  // An anchor wins over line numbers. The cut comes before the quoting, so the quote marks do not
  // count toward the 60.
  if (aim.anchor) return "anchor " + core::text::quoted(core::text::cp_slice(*aim.anchor, 0, ANCHOR_SHOWN));
  if (aim.start_line) {
    std::string out = aim.mode + " at line " + *aim.start_line;
    if (aim.end_line) out += "-" + *aim.end_line;
    return out;
  }
  return "new file";
}

core::Json revert_receipt(std::string_view target, std::string_view verdict, const Aim& aim,
                          std::string_view content, std::int64_t n, const std::optional<std::string>& revert_error) {
  core::Json out = core::Json::object();
  out["auto_reverted"] = true;
  out["file"] = short_name(target);
  out["syntax_error"] = std::string(verdict);
  out["what_happened"] = std::string(revert_error ? REVERT_FAILED : REVERTED);
  if (revert_error) out["revert_error"] = *revert_error;
  out["addressed"] = addressed(aim);
  out["the_block_that_broke"] = numbered_block(content);
  out["retry"] = retry_advice(n);
  return out;
}

core::Json revert_ledger_entry(std::string_view target, std::string_view mode, std::string_view verdict) {
  core::Json out = core::Json::object();
  out["path"] = std::string(target);
  out["mode"] = std::string(mode);
  out["auto_reverted"] = true;
  out["syntax"] = std::string(verdict);
  return out;
}

std::string ledger_text(std::int64_t n, std::string_view ledger_name) {
  return "step #" + std::to_string(n) + " in " + std::string(ledger_name);
}

std::string symbol_gone(std::string_view touched_short, const std::vector<std::string>& symbols_added) {
  // Appended piece by piece: g++ 12 reports a false overlap for "literal" + std::string.
  std::string out = "'";
  out += touched_short;
  out += "' no longer resolves after this edit. ";
  // No new symbol suggests a removal or a damaged signature; otherwise a rename is likelier, and
  // the names are listed as ['a', 'b'].
  if (symbols_added.empty())
    return out + "if you meant to REMOVE it, fine. If you were editing its BODY, the def/signature line was "
                 "probably mangled -- read_source the region and check.";
  std::string listed = "[";
  for (std::size_t i = 0; i < symbols_added.size(); ++i) {
    if (i) listed += ", ";
    listed += core::text::quoted(symbols_added[i]);
  }
  listed += "]";
  return out + "likely a RENAME -- new symbol(s) appeared: " + listed + ". If so, all good; aim follow-ups at the "
                                                                           "new name.";
}

bool host_page_write(std::string_view root, std::string_view module_dir, std::string_view target,
                     const std::vector<std::string>& page_files) {
  if (page_files.empty()) return false;
  // Both sides are resolved, so two spellings of one folder, say through a symlink, still compare
  // equal.
  if (core::paths::realpath(root) != core::paths::realpath(module_dir)) return false;
  const std::string name = short_name(target);
  for (const std::string& page : page_files)
    if (page == name) return true;
  return false;
}

}  // namespace colloquy::dispatch
