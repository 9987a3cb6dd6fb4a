#include "terrain2/extract/flow.h"

#include <string>

#include "core/depth.h"
#include "core/text.h"
#include "core/tree.h"
#include "languages/tables.h"
#include "terrain2/extract/layer.h"
#include "terrain2/extract/nodeops.h"

namespace terrain2::extract {

namespace {

constexpr std::size_t kFlowTextMax = 100;

// Where the first line boundary of the host's splitlines set starts in raw
// UTF-8 bytes; the size when there is none. Each boundary starts with an
// ASCII byte or the lead byte C2 or E2, which the decoder never takes into
// the sequence before it, so decoding the bytes before the cut gives the
// first line of the decoded text.
std::size_t first_break_byte(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x1C || c == 0x1D || c == 0x1E) return i;
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) return i;
    if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80) {
      const unsigned char d = static_cast<unsigned char>(s[i + 2]);
      if (d == 0xA8 || d == 0xA9) return i;
    }
  }
  return s.size();
}

// A block header: the node's first line, white space folded, an opening
// brace and blanks trimmed. Only the first line is decoded.
std::string header_line(std::string_view src, TSNode n) {
  const std::string_view raw = core::ts::node_bytes(src, n);
  const std::string line = core::text::collapse_ws(core::text::decode_utf8(raw.substr(0, first_break_byte(raw))));
  return std::string(core::text::strip(core::text::rstrip_chars(line, "{")));
}

// The header of an else branch that is only a keyword of its statement
// (no node of its own): the source from the keyword to the end of its line.
std::string keyword_line(std::string_view src, TSNode n) {
  const std::string_view rest = src.substr(std::min<std::size_t>(ts_node_start_byte(n), src.size()));
  const std::string line = core::text::collapse_ws(core::text::decode_utf8(rest.substr(0, first_break_byte(rest))));
  return std::string(core::text::strip(core::text::rstrip_chars(line, "{")));
}

bool is_else_branch(std::string_view type) { return type == "else" || type == "else_clause"; }

}  // namespace

FlowVisitor::FlowVisitor(TSNode root, std::string_view source)
    : t_(languages::tables()), src_(source) {
  candidates_ = &symbol_set(ts_node_is_null(root) ? nullptr : ts_node_language(root), "flow", [this](std::string_view type) {
    return t_.flow_full_node_types.contains(type) || t_.flow_header_node_types.contains(type);
  });
}

void FlowVisitor::handle(TSNode n, TSNode parent) {
  const std::string_view type = ts_node_type(n);
  std::string text;
  if (!ts_node_is_named(n)) {
    // An else keyword straight under its if (grammars without an else node).
    if (type != "else" || ts_node_is_null(parent) || !ts_node_is_named(parent)) return;
    const std::string_view owner = ts_node_type(parent);
    if (is_else_branch(owner) || !t_.flow_header_node_types.contains(owner)) return;
    text = core::text::cap_dots(keyword_line(src_, n), kFlowTextMax);
  } else if (t_.flow_full_node_types.contains(type)) {
    text = nodeops::folded_capped(src_, n, kFlowTextMax);
  } else if (t_.flow_header_node_types.contains(type)) {
    text = core::text::cap_dots(header_line(src_, n), kFlowTextMax);
  } else {
    return;
  }
  if (text.empty()) return;
  core::Json r = core::Json::object();
  r["start_byte"] = ts_node_start_byte(n);
  r["line"] = ts_node_start_point(n).row + 1;
  r["text"] = std::move(text);
  out_.push_back(std::move(r));
}

core::Json find_flow_statements(TSNode root, std::string_view source) {
  FlowVisitor flow(root, source);
  shared_walk(root, TSNode{}, flow);
  return flow.take();
}

}  // namespace terrain2::extract
