#include "terrain2/extract/calls.h"

#include <cstring>

#include "core/depth.h"
#include "core/text.h"
#include "core/tree.h"
#include "languages/tables.h"
#include "terrain2/constants.h"
#include "terrain2/extract/layer.h"

namespace terrain2::extract {

namespace {

using core::ts::field;

bool is_type(TSNode n, std::string_view type) { return !ts_node_is_null(n) && type == ts_node_type(n); }

bool is_name_part(std::string_view type) {
  if (type.find("identifier") != std::string_view::npos) return true;
  for (std::string_view t : {"name", "this", "self", "super", "base", "constant", "instance_variable",
                             "class_variable", "global_variable"})
    if (type == t) return true;
  return false;
}

bool is_subscript(std::string_view type) {
  return type == "subscript_expression" || type == "subscript" || type == "index_expression";
}

// A subscripted receiver that cannot be reduced to the object it indexes:
// a subscript node without an "object" or "argument" field (Python, Go,
// Rust), and the element-access forms of Java, C# and Ruby. Its value is
// computed, so it drops out of the path like a call receiver does, instead
// of vanishing silently or letting the index join the path.
bool is_computed_subscript(TSNode n, std::string_view type) {
  if (type == "array_access" || type == "element_access_expression" || type == "element_reference") return true;
  return is_subscript(type) && ts_node_is_null(field(n, "object")) && ts_node_is_null(field(n, "argument"));
}

struct IdCollector {
  const languages::Tables& t;
  std::vector<std::string>* dropped_out;
  std::vector<TSNode> out;

  void visit(TSNode n, bool root) {
    core::DepthGuard guard;
    const std::string_view type = ts_node_type(n);
    if (t.argument_container_types.contains(type) || t.call_body_container_types.contains(type)) return;
    if (!root && (t.callee_opaque_types.contains(type) || is_computed_subscript(n, type))) {
      if (dropped_out && out.empty()) dropped_out->emplace_back(type);
      return;
    }
    if (is_subscript(type)) {
      TSNode obj = field(n, "object");
      if (ts_node_is_null(obj)) obj = field(n, "argument");
      if (!ts_node_is_null(obj)) visit(obj, false);
      return;
    }
    if (ts_node_child_count(n) == 0) {
      if (is_name_part(type)) out.push_back(n);
      return;
    }
    core::ts::Cursor cur(n);
    if (cur.first_child()) {
      do visit(cur.node(), false);
      while (cur.next_sibling());
    }
  }
};

struct CallWalk {
  const languages::Tables& t;
  std::string_view src;
  std::string_view language;
  const std::string* call_type;
  const languages::Names* ctor_types;
  bool ruby, cpp;
  core::Json calls = core::Json::array();

  static core::Json record(std::string callee, TSNode n) {
    core::Json r = core::Json::object();
    r["callee_path"] = std::move(callee);
    r["start_byte"] = ts_node_start_byte(n);
    r["line"] = ts_node_start_point(n).row + 1;
    return r;
  }

  void call_node(TSNode n, TSNode parent) {
    const bool setter = ruby && is_type(parent, "assignment") && ts_node_eq(field(parent, "left"), n);
    std::vector<std::string> dropped;
    const std::vector<TSNode> ids = collect_identifier_nodes(n, true, &dropped);
    if (ids.empty()) return;
    std::string path;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (i) path += '.';
      path += core::ts::node_text(src, ids[i]);
    }
    if (setter) path += '=';
    core::Json r = record(std::move(path), n);
    if (!dropped.empty()) r["_recv_dropped"] = true;
    if (auto args = call_args_text(n, src)) r["args"] = std::move(*args);
    calls.push_back(std::move(r));
  }

  void handle(TSNode n, TSNode parent) {
    const std::string_view type = ts_node_type(n);
    if ((call_type && type == *call_type) || (ctor_types && ctor_types->contains(type))) {
      call_node(n, parent);
    } else if (ruby && type == "super") {
      if (!(is_type(parent, "call") && ts_node_eq(field(parent, "method"), n))) calls.push_back(record("super", n));
    } else if (cpp && type == "declaration") {
      const TSNode ty = field(n, "type");
      if (cpp_default_ctor(n)) {
        calls.push_back(record(core::ts::node_text(src, ty), n));
        return;
      }
      if (!is_type(ty, "type_identifier")) return;
      const TSNode decl = field(n, "declarator");
      if (!is_type(decl, "init_declarator")) return;
      const TSNode value = field(decl, "value");
      if (is_type(value, "argument_list") || is_type(value, "initializer_list"))
        calls.push_back(record(core::ts::node_text(src, ty), n));
    }
  }

  // One level per call, so the guard tracks the tree's depth.
  void visit(TSTreeCursor* c, TSNode parent) {
    core::DepthGuard guard;
    const TSNode n = ts_tree_cursor_current_node(c);
    handle(n, parent);
    if (ts_tree_cursor_goto_first_child(c)) {
      do visit(c, n);
      while (ts_tree_cursor_goto_next_sibling(c));
      ts_tree_cursor_goto_parent(c);
    }
  }
};

}  // namespace

std::vector<TSNode> collect_identifier_nodes(TSNode node, bool root, std::vector<std::string>* dropped_out) {
  IdCollector col{languages::tables(), dropped_out, {}};
  col.visit(node, root);
  return std::move(col.out);
}

std::optional<std::string> call_args_text(TSNode call_node, std::string_view source) {
  const languages::Tables& t = languages::tables();
  TSNode container = field(call_node, "arguments");
  if (ts_node_is_null(container)) {
    core::ts::Cursor cur(call_node);
    if (cur.first_child()) {
      do {
        const TSNode c = cur.node();
        if (t.argument_container_types.contains(ts_node_type(c))) {
          container = c;
          break;
        }
      } while (cur.next_sibling());
    }
    if (ts_node_is_null(container)) return std::nullopt;
  }
  std::string joined;
  bool first = true;
  core::ts::Cursor cur(container);
  if (cur.first_child()) {
    do {
      const TSNode c = cur.node();
      if (!ts_node_is_named(c) || t.comment_node_types.contains(ts_node_type(c))) continue;
      if (!first) joined += ", ";
      first = false;
      joined += core::text::cap_ellipsis(core::text::collapse_ws(core::ts::node_text(source, c)), ARG_MAX_CHARS);
    } while (cur.next_sibling());
  }
  if (joined.empty()) return std::nullopt;
  return core::text::cap_ellipsis(joined, ARGS_MAX_CHARS);
}

bool cpp_default_ctor(TSNode n) {
  return is_type(field(n, "type"), "type_identifier") && is_type(field(n, "declarator"), "identifier");
}

core::Json find_calls(TSNode root, std::string_view source, std::string_view language) {
  const languages::Tables& t = languages::tables();
  const std::string* call_type = t.call_node_types.find(language);
  const languages::Names* ctor_types = t.constructor_call_node_types.find(language);
  if (ctor_types && ctor_types->empty()) ctor_types = nullptr;
  if (!call_type && !ctor_types) return core::Json::array();
  CallWalk w{t, source, language, call_type, ctor_types, language == "ruby", language == "cpp"};
  core::ts::Cursor cur(root);
  w.visit(cur.get(), ts_node_parent(root));
  return std::move(w.calls);
}

}  // namespace terrain2::extract
