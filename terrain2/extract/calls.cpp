/*
 * Records call sites as dotted callee paths with position and argument text. CallVisitor lets
 * through only candidate node types, and handle() sorts them into ordinary or constructor calls,
 * bare Ruby "super", and C++ declarations that construct an object. For the first group call_node
 * joins the leaves found by collect_identifier_nodes and adds the text from call_args_text.
 * Records pile up in entry order until take() moves them out.
 */
#include "terrain2/extract/calls.h"

#include <cstring>

#include "core/depth.h"
#include "core/text.h"
#include "core/tree.h"
#include "languages/languages.h"
#include "terrain2/constants.h"
#include "terrain2/extract/layer.h"

namespace terrain2::extract {

namespace {

using core::ts::field;

// A null node gives false, so the result of a field lookup can be passed in unchecked.
bool is_type(TSNode n, std::string_view type) { return !ts_node_is_null(n) && type == ts_node_type(n); }

bool is_name_part(std::string_view type) {
  // A substring test, so that type_identifier, field_identifier and similar leaf types count
  // without being listed.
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

// Walks depth first and keeps the name leaves of the callee. In "a.b(c)" it collects a and b, then
// stops at the argument container, so c never joins the path.
struct IdCollector {
  const languages::Tables& t;
  std::vector<std::string>* dropped_out;
  std::vector<TSNode> out;

  void visit(TSNode n, bool root) {
    core::DepthGuard guard;
    const std::string_view type = ts_node_type(n);
    // Holds for the root too, and is not reported in dropped_out: arguments and call bodies are no
    // part of the callee.
    if (t.argument_container_types.contains(type) || t.call_body_container_types.contains(type)) return;
    // The root is exempt because it is normally the call itself, whose type may be listed as
    // opaque. In "make().run()" an opaque inner call is skipped and just "run" remains.
    if (!root && (t.callee_opaque_types.contains(type) || is_computed_subscript(n, type))) {
      // Only what is skipped before the first name is reported, since that is where the start of
      // the path gets lost.
      if (dropped_out && out.empty()) dropped_out->emplace_back(type);
      return;
    }
    // Follows the indexed object and leaves the index out: "items[i].run()" gives items and run,
    // not i.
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

core::Json call_record(std::string callee, TSNode n) {
  core::Json r = core::Json::object();
  r["callee_path"] = std::move(callee);
  r["start_byte"] = ts_node_start_byte(n);
  r["line"] = ts_node_start_point(n).row + 1;
  return r;
}

}  // namespace

std::vector<TSNode> collect_identifier_nodes(TSNode node, bool root, std::vector<std::string>* dropped_out) {
  IdCollector col{languages::tables(), dropped_out, {}};
  col.visit(node, root);
  return std::move(col.out);
}

// Takes the "arguments" field or, failing that, the first child whose type is a known container. A
// call without arguments ends as nullopt, so its record has no "args" key.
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
      // Brackets and commas are unnamed nodes. Comments are named, so they need the separate test
      // to stay out of the text.
      if (!ts_node_is_named(c) || t.comment_node_types.contains(ts_node_type(c))) continue;
      if (!first) joined += ", ";
      first = false;
      // Each argument is capped on its own before the joined text is, so one long argument cannot
      // crowd out those after it.
      joined += core::text::cap_ellipsis(core::text::collapse_ws(core::ts::node_text(source, c)), ARG_MAX_CHARS);
    } while (cur.next_sibling());
  }
  if (joined.empty()) return std::nullopt;
  return core::text::cap_ellipsis(joined, ARGS_MAX_CHARS);
}

// An initializer or a pointer puts another node type in the "declarator" field, and a built-in
// type such as int is not a type_identifier, so those declarations fail the test.
bool cpp_default_ctor(TSNode n) {
  return is_type(field(n, "type"), "type_identifier") && is_type(field(n, "declarator"), "identifier");
}

CallVisitor::CallVisitor(TSNode root, std::string_view source, std::string_view language)
    : t_(languages::tables()),
      src_(source),
      call_type_(t_.call_node_types.find(language)),
      ctor_types_(t_.constructor_call_node_types.find(language)),
      ruby_(language == "ruby"),
      cpp_(language == "cpp") {
  // An empty list counts as no list, because active() looks only at whether the pointers are set.
  if (ctor_types_ && ctor_types_->empty()) ctor_types_ = nullptr;
  // The node types handle() looks at; every other node is passed by.
  candidates_ = &symbol_set(ts_node_is_null(root) ? nullptr : ts_node_language(root),
                            std::string("calls:").append(language), [this](std::string_view type) {
                              // Must stay in step with the branches of handle(), which sees only
                              // the types accepted here.
                              return (call_type_ && type == *call_type_) || (ctor_types_ && ctor_types_->contains(type)) ||
                                     (ruby_ && type == "super") || (cpp_ && type == "declaration");
                            });
  // Without call types the "super" and "declaration" tests above could still let nodes through, so
  // the set is replaced by one that matches nothing.
  if (!active()) candidates_ = &symbol_set(nullptr, "none", [](std::string_view) { return false; });
}

void CallVisitor::call_node(TSNode n, TSNode parent) {
  // In Ruby "obj.size = 1" the left side is a call node, but the method invoked is "size=", so the
  // path becomes "obj.size=".
  const bool setter = ruby_ && is_type(parent, "assignment") && ts_node_eq(field(parent, "left"), n);
  std::vector<std::string> dropped;
  const std::vector<TSNode> ids = collect_identifier_nodes(n, true, &dropped);
  // Without a single name part there is no path to record, even if something was dropped.
  if (ids.empty()) return;
  std::string path;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) path += '.';
    path += core::ts::node_text(src_, ids[i]);
  }
  if (setter) path += '=';
  core::Json r = call_record(std::move(path), n);
  // Marks a path whose beginning is incomplete; the key is absent otherwise.
  if (!dropped.empty()) r["_recv_dropped"] = true;
  if (auto args = call_args_text(n, src_)) r["args"] = std::move(*args);
  calls_.push_back(std::move(r));
}

void CallVisitor::handle(TSNode n, TSNode parent) {
  const std::string_view type = ts_node_type(n);
  if ((call_type_ && type == *call_type_) || (ctor_types_ && ctor_types_->contains(type))) {
    call_node(n, parent);
  } else if (ruby_ && type == "super") {
    // "super(1)" is a call node with super as its method and is recorded through that node.
    // Skipping it here avoids a second record.
    if (!(is_type(parent, "call") && ts_node_eq(field(parent, "method"), n))) calls_.push_back(call_record("super", n));
  } else if (cpp_ && type == "declaration") {
    const TSNode ty = field(n, "type");
    if (cpp_default_ctor(n)) {
      calls_.push_back(call_record(core::ts::node_text(src_, ty), n));
      return;
    }
    if (!is_type(ty, "type_identifier")) return;
    const TSNode decl = field(n, "declarator");
    if (!is_type(decl, "init_declarator")) return;
    const TSNode value = field(decl, "value");
    // "Widget w(1);" and "Widget w{1};" are recorded under the type name, without argument text.
    // "Widget w = f();" is not, as its value is a call that the walk meets on its own.
    if (is_type(value, "argument_list") || is_type(value, "initializer_list"))
      calls_.push_back(call_record(core::ts::node_text(src_, ty), n));
  }
}

core::Json find_calls(TSNode root, std::string_view source, std::string_view language) {
  CallVisitor calls(root, source, language);
  if (!calls.active()) return core::Json::array();
  shared_walk(root, ts_node_parent(root), calls);
  return calls.take();
}

}  // namespace terrain2::extract
