/*
 * Turns the assignments, declarations and Python case clauses of a syntax tree into records that
 * hold a position, a capped text, the names bound and, where one is written, a field of the
 * current instance. The shared walk hands nodes to AssignVisitor, whose handle() sends each to one
 * of three record builders. For ordinary assignments, assign_parts splits target from value, and
 * the name, kind and field helpers then read those two nodes. The receiver stack is pushed in
 * handle() and popped in leave(), so enter and leave must come in matching nesting order. Records
 * gather in out_ until take() moves them out.
 */
#include "terrain2/extract/assignments.h"

#include "core/depth.h"
#include "core/text.h"
#include "core/tree.h"
#include "languages/languages.h"
#include "terrain2/extract/calls.h"
#include "terrain2/extract/layer.h"

namespace terrain2::extract {

namespace {

using core::Json;
namespace no = core::ts;

// Applies separately to a record's text and to its value text, so the start of the value survives
// even when the statement's text is cut before reaching it.
constexpr std::size_t kTextCap = 100;
// Bounds two loops that differ at the limit: rhs_unwrap returns the node it has reached, while
// receiver_type_name drops that child and tries the next.
constexpr int kUnwrapSteps = 8;

// The prepared text of a node: white space runs folded to one blank, trimmed.
std::string prepared(std::string_view src, TSNode n) { return core::text::collapse_ws(no::node_text(src, n)); }

// The first child of n in one of `fields`, tried in order.
TSNode first_field_child(TSNode n, const languages::Names& fields) {
  for (const std::string& f : fields) {
    const TSNode c = core::ts::field(n, f);
    if (!no::null(c)) return c;
  }
  return TSNode{};
}

// The "aug" key is written only when true, so a reader must take its absence as false. Entries of
// "binds" and the single "field" entry share this shape.
Json bind_entry(const std::string& name, const std::string& rhs, std::string_view kind, bool aug) {
  Json b = Json::object();
  b["name"] = name;
  b["rhs"] = rhs;
  b["kind"] = kind;
  if (aug) b["aug"] = true;
  return b;
}

Json record_head(TSNode n, const std::string& text) {
  Json r = Json::object();
  r["start_byte"] = ts_node_start_byte(n);
  r["line"] = ts_node_start_point(n).row + 1;
  r["text"] = text;
  return r;
}

void target_names(std::string_view src, TSNode t, std::vector<std::string>& out);

void capture_names(std::string_view src, TSNode n, std::vector<std::string>& out);

// Recurses from a target down to its name leaves and appends them as it meets them, which gives
// source order. A node type that matches no branch adds nothing, so a target can end up with no
// simple name at all.
void target_names(std::string_view src, TSNode t, std::vector<std::string>& out) {
  if (no::null(t)) return;
  core::DepthGuard guard;
  const languages::Tables& tables = languages::tables();
  const std::string_view ty = no::type_name(t);
  if (ty == "identifier" || ty == "field_identifier" || ty == "property_identifier" || ty == "constant" ||
      ty == "class_variable" || ty == "global_variable" || tables.unpack_leaf_types.contains(ty)) {
    out.push_back(no::node_text(src, t));
    return;
  }
  // C and C++ wrap the declared name in layers. For "int *p[3]" the path is pointer_declarator,
  // array_declarator, identifier, and only "p" is pushed.
  if (ty == "pointer_declarator" || ty == "reference_declarator" || ty == "array_declarator" ||
      ty == "function_declarator" || ty == "parenthesized_declarator") {
    TSNode inner = core::ts::field(t, "declarator");
    // Not every wrapper labels its inner declarator with a field; the first named child stands in
    // for it then.
    if (no::null(inner)) inner = no::first_named_child(t);
    target_names(src, inner, out);
    return;
  }
  // Only the listed field is followed, so names elsewhere in the node are not taken as bound. An
  // empty field name in the table falls through to the container test below.
  if (const std::string* f = tables.unpack_value_field.find(ty); f && !f->empty()) {
    target_names(src, core::ts::field(t, *f), out);
    return;
  }
  if (tables.unpack_target_types.contains(ty))
    for (TSNode c : core::ts::children(t)) target_names(src, c, out);
}

// Tells names that a Python pattern binds from names it merely looks up. Anything that matches no
// branch, such as a literal, binds nothing.
void capture_names(std::string_view src, TSNode n, std::vector<std::string>& out) {
  if (no::null(n)) return;
  core::DepthGuard guard;
  const std::string_view ty = no::type_name(n);
  if (ty == "class_pattern") {
    const std::vector<TSNode> kids = core::ts::named_children(n);
    // Child 0 is the class being matched, which is looked up and not bound, so the loop starts at
    // 1: "Point(x, y)" captures x and y but not Point.
    for (std::size_t i = 1; i < kids.size(); ++i) capture_names(src, kids[i], out);
  } else if (ty == "case_pattern" || ty == "list_pattern" || ty == "tuple_pattern" || ty == "union_pattern" ||
             ty == "dict_pattern" || ty == "splat_pattern") {
    for (TSNode c : core::ts::named_children(n)) capture_names(src, c, out);
  } else if (ty == "dotted_name") {
    const std::vector<TSNode> kids = core::ts::named_children(n);
    // A lone name captures, while a dotted one such as "Color.RED" has two children and is a value
    // to compare with, so it is left out.
    if (kids.size() == 1 && no::type_name(kids[0]) == "identifier") out.push_back(no::node_text(src, kids[0]));
  } else if (ty == "as_pattern") {
    const std::vector<TSNode> kids = core::ts::named_children(n);
    if (!kids.empty()) capture_names(src, kids[0], out);
    // The alias comes after the names of the inner pattern: "[a, b] as c" gives a, b, c. Asking
    // for two children keeps a single child from being counted both as pattern and as alias.
    if (kids.size() >= 2 && no::type_name(kids.back()) == "identifier") out.push_back(no::node_text(src, kids.back()));
  } else if (ty == "keyword_pattern") {
    capture_names(src, core::ts::field(n, "value"), out);
  } else if (ty == "identifier") {
    out.push_back(no::node_text(src, n));
  }
}

}  // namespace

// The type test given to symbol_set must accept what handle() acts on, because outside C++ enter()
// passes on nothing else. A new branch in handle() needs its node type added here as well. The
// set's name includes the language since the test depends on it.
AssignVisitor::AssignVisitor(TSNode root, std::string_view src, std::string_view language)
    : src_(src),
      language_(language),
      python_(language == "python"),
      cpp_(language == "cpp"),
      tables_(languages::tables()),
      recv_spec_(tables_.receiver_method_nodes.find(language)) {
  // The node types handle() acts on (C++ tests every node for a default
  // construction, whatever its type).
  candidates_ = &symbol_set(ts_node_is_null(root) ? nullptr : ts_node_language(root),
                            std::string("assignments:").append(language), [this](std::string_view t) {
                              return (recv_spec_ && t == recv_spec_->method_node) ||
                                     tables_.assignment_node_types.contains(t) || (python_ && t == "case_clause");
                            });
}

// A node yields at most one record: the assignment table is asked first, and default construction
// and case clauses are tried only when it does not list the type.
void AssignVisitor::handle(TSNode n, TSNode parent) {
  static const std::optional<std::string> none;
  const std::string_view t = no::type_name(n);
  if (recv_spec_ && t == recv_spec_->method_node) {
    ReceiverName rn = receiver_type_name(src_, core::ts::field(n, recv_spec_->receiver_field));
    // A receiver without a variable name pushes nothing. leave() compares node ids before popping,
    // so such a method needs no matching entry.
    if (rn.var_name && !rn.var_name->empty()) receivers_.emplace_back(n.id, std::move(rn.var_name));
  }
  // This reference points into the stack, or at the static empty value when the stack is empty. It
  // stays valid because nothing is pushed between here and the end of the call.
  const std::optional<std::string>& recv = receivers_.empty() ? none : receivers_.back().second;
  if (tables_.assignment_node_types.contains(t)) {
    assignment(n, parent, recv);
  } else if (cpp_ && cpp_default_ctor(n)) {
    default_construction(n);
  } else if (python_ && t == "case_clause") {
    match_case(n);
  }
}

// Builds one record in which each bound name and the field entry share the same value text, kind
// and "aug" mark. The record is kept even when "binds" stays empty, as for a target without simple
// names.
void AssignVisitor::assignment(TSNode n, TSNode parent, const std::optional<std::string>& recv) {
  const AssignParts parts = assign_parts(n);
  const TSNode target = parts.target, value = parts.value;
  // A Python assignment without a value binds nothing. That includes an
  // annotation alone (`x: int`): assign_parts offers the annotation as the
  // value, but a type binds no value, and a record would tell data flow
  // that x came from `int`. So Python asks for a child in a value field.
  if (python_ && no::null(first_field_child(n, tables_.assign_value_fields))) return;
  // The type is tested before any unwrapping, and a match means no record at all, not one with an
  // empty value.
  if (!no::null(value) && tables_.functionish_rhs.contains(no::type_name(value))) return;

  const std::string text = no::folded_capped(src_, n, kTextCap);
  std::string rhs;
  std::optional<std::string_view> kind_override;
  if (!no::null(value)) {
    const std::string_view vt = no::type_name(value);
    TSNode ctor_type{};
    // In C++ "Widget w(1, 2);" the value is a bare argument list and the type sits on the parent
    // declaration. Joining the two gives the text "Widget(1, 2)", and the brace form "w{1, 2}"
    // gives the same. Only a plain type_identifier qualifies; other types keep the list as
    // written.
    if (cpp_ && no::type_name(n) == "init_declarator" && (vt == "argument_list" || vt == "initializer_list") &&
        !no::null(parent)) {
      const TSNode ty = core::ts::field(parent, "type");
      if (!no::null(ty) && no::type_name(ty) == "type_identifier") ctor_type = ty;
    }
    if (!no::null(ctor_type)) {
      rhs = no::node_text(src_, ctor_type) + "(" + std::string(core::text::strip_chars(prepared(src_, value), "(){}")) + ")";
      rhs = core::text::cap_dots(rhs, kTextCap);
      // Without the override rhs_kind would judge the bare list node, which does not show that an
      // object is constructed.
      kind_override = "call";
    } else {
      rhs = no::folded_capped(src_, value, kTextCap);
    }
  }
  // Some grammars have a node type of their own for augmented assignment; others use
  // assignment_expression for both and tell them apart by the operator, so "x += 1" is found by
  // the second test. A missing operator counts as plain "=".
  bool aug = tables_.augmented_assign_node_types.contains(no::type_name(n));
  if (!aug && no::type_name(n) == "assignment_expression") {
    const TSNode op = core::ts::field(n, "operator");
    aug = !no::null(op) && no::node_bytes(src_, op) != "=";
  }
  // With no value, as in a declaration alone, rhs is still empty and rhs_kind returns "unknown".
  const std::string_view kind = kind_override ? *kind_override : rhs_kind(value);
  if (text.empty()) return;

  Json rec = record_head(n, text);
  Json binds = Json::array();
  for (const std::string& name : simple_target_names(src_, target)) binds.push_back(bind_entry(name, rhs, kind, aug));
  rec["binds"] = std::move(binds);
  const std::optional<std::string> f = self_field_write(src_, target, language_, recv);
  if (f && !f->empty()) rec["field"] = bind_entry(*f, rhs, kind, aug);
  out_.push_back(std::move(rec));
}

// Records "Widget w;" as if the constructor call were spelled out: w is bound to "Widget()" with
// kind "call". The statement text is folded but, unlike in the other two builders, not capped.
void AssignVisitor::default_construction(TSNode n) {
  Json rec = record_head(n, prepared(src_, n));
  Json binds = Json::array();
  binds.push_back(bind_entry(no::node_text(src_, core::ts::field(n, "declarator")), no::node_text(src_, core::ts::field(n, "type")) + "()",
                             "call", false));
  rec["binds"] = std::move(binds);
  out_.push_back(std::move(rec));
}

// Gives one bind per distinct name, in order of first capture: "[x] | (x, y)" captures x, x, y and
// binds x, y. The value text is empty and the kind "unknown", because a pattern names no
// expression that the variable came from.
void AssignVisitor::match_case(TSNode n) {
  std::vector<std::string> names;
  for (std::string& name : match_case_capture_names(src_, no::first_named_child(n))) {
    bool seen = false;
    for (const std::string& k : names) seen = seen || k == name;
    if (!seen) names.push_back(std::move(name));
  }
  // A clause that captures nothing gives no record, whereas assignment() keeps records without
  // binds.
  if (names.empty()) return;
  Json rec = record_head(n, no::folded_capped(src_, n, kTextCap));
  Json binds = Json::array();
  for (const std::string& name : names) binds.push_back(bind_entry(name, "", "unknown", false));
  rec["binds"] = std::move(binds);
  out_.push_back(std::move(rec));
}

core::Json find_assignments(std::string_view src, TSNode root, std::string_view language) {
  if (no::null(root)) return Json::array();
  AssignVisitor assigns(root, src, language);
  // The root's real parent is passed along because assignment() reads the declared type from the
  // parent, which matters when the root itself is an init_declarator.
  shared_walk(root, no::parent_of(root), assigns);
  return assigns.take();
}

// Trusts the grammar's field names first and guesses from the position of children only when they
// give no value. A target left null by the tables is filled in only together with the value.
AssignParts assign_parts(TSNode n) {
  const languages::Tables& tables = languages::tables();
  AssignParts p;
  p.target = first_field_child(n, tables.assign_target_fields);
  p.value = first_field_child(n, tables.assign_value_fields);
  if (no::null(p.value) && !no::null(p.target)) {
    TSNode other{};
    int others = 0;
    const uint32_t count = ts_node_named_child_count(n);
    for (uint32_t i = 0; i < count; ++i) {
      const TSNode c = ts_node_named_child(n, i);
      if (ts_node_eq(c, p.target)) continue;
      other = c;
      ++others;
    }
    // The remaining child is the value only if it is the sole one. With a type and a value both
    // unlabelled there are two candidates, and the value stays null.
    if (others == 1) p.value = other;
  } else if (no::null(p.value) && no::null(p.target) && ts_node_named_child_count(n) == 2) {
    // Neither part has a field: exactly two named children are read as target, then value. Any
    // other count leaves both null.
    p.target = ts_node_named_child(n, 0);
    p.value = ts_node_named_child(n, 1);
  }
  return p;
}

// The two tables differ in strictness. A type in rhs_unwrap_types is opened only when it has a
// single named child, so a list of two values stays a list; one in rhs_first_child_types is always
// followed into its first child.
TSNode rhs_unwrap(TSNode value) {
  const languages::Tables& tables = languages::tables();
  for (int step = 0; step < kUnwrapSteps && !no::null(value); ++step) {
    const std::string_view t = no::type_name(value);
    const uint32_t count = ts_node_named_child_count(value);
    if (tables.rhs_unwrap_types.contains(t) && count == 1) {
      value = ts_node_named_child(value, 0);
    } else if (tables.rhs_first_child_types.contains(t) && count >= 1) {
      value = ts_node_named_child(value, 0);
    } else {
      break;
    }
  }
  return value;
}

// "unknown" means there is no value, "expr" that there is one whose type the table does not list.
std::string_view rhs_kind(TSNode value) {
  const TSNode v = rhs_unwrap(value);
  if (no::null(v)) return "unknown";
  const std::string* kind = languages::tables().rhs_kind.find(no::type_name(v));
  return kind ? std::string_view(*kind) : std::string_view("expr");
}

std::vector<std::string> match_case_capture_names(std::string_view src, TSNode pattern) {
  std::vector<std::string> out;
  capture_names(src, pattern, out);
  return out;
}

// Go, Ruby and the table-driven languages each have their own test. Only Go uses recv, since there
// the instance goes by whatever name the method gave it.
std::optional<std::string> self_field_write(std::string_view src, TSNode target, std::string_view language,
                                            const std::optional<std::string>& recv) {
  if (no::null(target)) return std::nullopt;
  if (language == "go") {
    // Unwrapping opens a target list of one, so "s.n = 1" with receiver s gives "n". A list of two
    // targets stays closed and gives no field.
    const TSNode t = rhs_unwrap(target);
    if (!recv || no::null(t) || no::type_name(t) != "selector_expression") return std::nullopt;
    const TSNode obj = core::ts::field(t, "operand");
    if (no::null(obj) || no::node_text(src, obj) != *recv) return std::nullopt;
    const TSNode f = core::ts::field(t, "field");
    if (no::null(f)) return std::nullopt;
    return no::node_text(src, f);
  }
  if (language == "ruby") {
    if (no::type_name(target) != "instance_variable") return std::nullopt;
    std::string s = no::node_text(src, target);
    // The sigil is dropped so that "@name" yields "name", bare like the fields of the other
    // languages.
    if (!s.empty() && s[0] == '@') s.erase(0, 1);
    return s;
  }
  const languages::SelfMemberRow* row = languages::tables().self_member_config.find(language);
  if (!row || no::type_name(target) != row->member) return std::nullopt;
  const TSNode obj = core::ts::field(target, row->object_field);
  // The object is compared by its whole text, so in "self.a.b" the object is "self.a", not "self",
  // and the write is not counted as one to the instance's own field.
  if (no::null(obj) || !row->self_names.contains(no::node_text(src, obj))) return std::nullopt;
  const TSNode f = core::ts::field(target, row->field_field);
  if (no::null(f)) return std::nullopt;
  return no::node_text(src, f);
}

ReceiverName receiver_type_name(std::string_view src, TSNode recv_node) {
  if (no::null(recv_node)) return {};
  const uint32_t count = ts_node_named_child_count(recv_node);
  for (uint32_t i = 0; i < count; ++i) {
    const TSNode p = ts_node_named_child(recv_node, i);
    TSNode t = core::ts::field(p, "type");
    if (no::null(t)) t = p;
    // Peels pointers and type arguments off the receiver type. For "(s *Stack[T])" it goes from
    // the pointer type to the generic type to the identifier, giving type "Stack" and variable
    // "s".
    for (int step = 0; step < kUnwrapSteps && !no::null(t) && no::type_name(t) != "type_identifier"; ++step) {
      const TSNode inner = core::ts::field(t, "type");
      t = no::null(inner) ? no::first_named_child(t) : inner;
    }
    if (!no::null(t) && no::type_name(t) == "type_identifier") {
      ReceiverName r;
      r.type_name = no::node_text(src, t);
      const TSNode name = core::ts::field(p, "name");
      if (!no::null(name)) r.var_name = no::node_text(src, name);
      // The first child that leads to a type name decides. Children that lead to none are passed
      // over, and if none does, both names stay unset.
      return r;
    }
  }
  return {};
}

std::vector<std::string> simple_target_names(std::string_view src, TSNode target) {
  std::vector<std::string> out;
  target_names(src, target, out);
  return out;
}

}  // namespace terrain2::extract
