// The texts of the agent's writes: the syntax gate's revert receipt and its
// retry advice, the line-edit receipt's fixed texts and hints, and the
// rollback receipt's lines. The transactions that call the editor, the index
// and the session are the binding's; what they say is made here.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace colloquy::dispatch {

// Consecutive automatic reverts from which the retry advice says stop.
inline constexpr std::int64_t REVERT_THRASH_CAP = 3;

inline constexpr std::string_view REVERTED =
    "that edit made the file stop parsing, so it was reverted automatically -- the file and the map are back to "
    "their pre-edit state. Broken syntax never sticks.";
inline constexpr std::string_view REVERT_FAILED =
    "that edit made the file stop parsing and undoing it failed -- the broken file is still on disk; fix it or "
    "delete_file it.";
inline constexpr std::string_view EDIT_NOTE = "map re-indexed; every tool now sees the post-edit code";
inline constexpr std::string_view EXEC_HINT = " -- verify behavior with execute_from";
inline constexpr std::string_view CREATE_NOTE = "map re-indexed";
// A write whose transaction failed after the file changed: after the file's
// short name, what stands; the note when the map was not refreshed.
inline constexpr std::string_view WRITE_STANDS =
    " holds this write: it is on disk and in the ledger, so do not send it again (rollback_edit undoes it)";
inline constexpr std::string_view NOT_REINDEXED =
    "the map was not re-indexed after this write; tools may show the code as it was before it";
inline constexpr std::string_view PURE_INSERT = "(pure insert, nothing removed)";
inline constexpr std::string_view NONE_RECORDED = "none recorded";
inline constexpr std::string_view NOTHING_TO_ROLL_BACK = "nothing to roll back (no writes this session)";
inline constexpr std::string_view ROLLBACK_NOTE =
    "files and map reverted to the pre-write snapshot; line numbers from before those edits are valid again";
inline constexpr std::string_view ROLLBACK_PARTIAL =
    "the files are back to their pre-write text, but the map or the ledger could not follow -- do not roll back "
    "again for these steps";
inline constexpr std::string_view HOST_PAGE_HEADS_UP =
    "this file builds the page the user is LOOKING AT, and the running server baked it in at startup -- the write "
    "is on disk and correct, but it will not appear until the engine restarts (VS Code: 'Orvane: Restart'). Tell "
    "the user this.";
// The two aliased halves of the scope note; the scope's short name goes between.
inline constexpr std::string_view SCOPE_NOTE_HEAD =
    "attached because this is your FIRST edit this turn. scope_profile is the output of your profile tool and "
    "scope_definition is the output of your get_definition tool, both called on ";
inline constexpr std::string_view SCOPE_NOTE_TAIL =
    " -- the scope you just changed. You can call either tool yourself on ANY symbol, any time. Check your fix's "
    "SHAPE against them: does this change need companion edits at any caller or holder? Fixes that fail here "
    "usually fail by editing one site of a two-site fix.";
// Caps of the touched symbol's caller lists and of a creation's put_in.
inline constexpr std::size_t CALLERS_SHOWN = 8;
inline constexpr std::size_t DISPATCH_CALLERS_SHOWN = 6;
inline constexpr std::size_t CREATED_LINES_KEPT = 20;
inline constexpr std::size_t ANCHOR_SHOWN = 60;

// A verdict that lets a write stand: none, empty or "ok".
bool syntax_passes(const std::optional<std::string>& verdict);

// The retry advice of the n-th automatic revert in a row.
std::string retry_advice(std::int64_t n);

// The text after the last "/" once every backslash reads as "/".
std::string short_name(std::string_view path);

// The content's lines by the host's universal line splitting, without ends.
std::vector<std::string> content_lines(std::string_view content);

// The written block as "1: line", "2: line", ...
std::vector<std::string> numbered_block(std::string_view content);

// What a write aimed at: "anchor '...'" (first 60 characters, quoted), the
// mode with " at line " and the line (and "-" end), or "new file". Line
// numbers come as their printed form.
struct Aim {
  std::optional<std::string> anchor;      // a non-empty anchor
  std::optional<std::string> start_line;  // a non-null start_line, printed
  std::optional<std::string> end_line;    // a non-null end_line, printed
  std::string mode = "replace";
};
std::string addressed(const Aim& aim);

// The revert receipt, keys in their order; `revert_error` (the editor's
// refusal of the undo) switches what_happened to the failed-undo text.
core::Json revert_receipt(std::string_view target, std::string_view verdict, const Aim& aim,
                          std::string_view content, std::int64_t n, const std::optional<std::string>& revert_error);

// The gate's ledger entry: path, mode, auto_reverted, syntax.
core::Json revert_ledger_entry(std::string_view target, std::string_view mode, std::string_view verdict);

// "step #" + n + " in " + the ledger's name.
std::string ledger_text(std::int64_t n, std::string_view ledger_name);

// The symbol_gone hint of a touched symbol that no longer resolves;
// `symbols_added` is the map delta's list (empty when it has none).
std::string symbol_gone(std::string_view touched_short, const std::vector<std::string>& symbols_added);

// Whether a write to `target` under `root` warns about a host page file:
// both resolved are the same folder as `module_dir`, and the target's short
// name is on `page_files`.
bool host_page_write(std::string_view root, std::string_view module_dir, std::string_view target,
                     const std::vector<std::string>& page_files);

}  // namespace colloquy::dispatch
