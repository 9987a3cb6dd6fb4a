/*
 * Walks a syntax tree and reports the names it reads as values, as JSON records with name, kind,
 * start byte and line. Called functions, imports, binding targets and names bound in an enclosing
 * scope are left out. Python has its own walker with fixed rules, while other languages share one
 * driven by a MentionRow, taken from the language tables or built from JSON. Either walker keeps a
 * stack of the functions it is inside. Before it records a mention it asks a separate collector
 * which names those functions bind, or which names the root binds when no function is open, and it
 * caches the answer per scope node.
 */
#include "terrain2/extract/mentions.h"

#include <unordered_map>
#include <utility>
#include <vector>

#include "core/depth.h"
#include "core/errors.h"
#include "core/regex.h"
#include "core/text.h"
#include "core/tree.h"
#include "terrain2/extract/layer.h"

namespace terrain2::extract {

namespace {

using core::Json;
namespace no = core::ts;
using languages::MentionRow;
using languages::Names;

// Shadowing looks at a mention's root name: the text before its first ".".
std::string_view root_name(std::string_view name) {
  // "os.path.join" gives "os", and a name without a dot comes back whole. The result is a view
  // into the argument, so it must not outlive it.
  const std::size_t dot = name.find('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

Json mention(std::string name, std::string_view kind, TSNode node) {
  Json r = Json::object();
  r["name"] = std::move(name);
  r["kind"] = kind;
  r["start_byte"] = ts_node_start_byte(node);
  r["line"] = ts_node_start_point(node).row + 1;
  return r;
}

// Lowercase as the host's str.islower() sees one character.
bool starts_lowercase(std::string_view s) {
  if (s.empty()) return false;
  // ASCII is settled on the first byte without the regex. Other text goes to a pattern anchored
  // with \A, so only the first character decides, and the static pattern is built once.
  const unsigned char c = static_cast<unsigned char>(s[0]);
  if (c < 0x80) return c >= 'a' && c <= 'z';
  static const core::Regex lower("\\A\\p{Lowercase}");
  return lower.search(s);
}

// The text with every white-space character removed.
std::string without_space(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    // next_cp moves i past one character, so the bytes from at to i are that character in its
    // original encoding. "a\n  .b" becomes "a.b".
    const std::size_t at = i;
    const char32_t cp = core::text::next_cp(s, i);
    if (!core::text::is_space(cp)) out.append(s.substr(at, i - at));
  }
  return out;
}

// ---- Python ---------------------------------------------------------------

class PyBound {
 public:
  PyBound(std::string_view src, TSNode any) : src_(src), kids_(any) {}

  // Collects the names a scope binds: parameters first, then whatever the body binds. Names
  // declared global or nonlocal are removed last, so a body with "global x" and "x = 1" does not
  // bind x, whichever the walk met first. The result is moved out, so an object serves for one
  // run.
  NameSet run(TSNode fn) {
    idents_under(core::ts::field(fn, "parameters"));
    const TSNode body = core::ts::field(fn, "body");
    // A scope with no body field, such as a module, is walked from the node itself, which collects
    // its top-level names.
    walk(no::null(body) ? fn : body, true);
    for (const std::string& name : unshadowed_) bound_.erase(name);
    return std::move(bound_);
  }

 private:
  // Takes each identifier below the node, so a nested target such as a, (b, c) yields three names.
  void idents_under(TSNode n) {
    if (no::null(n)) return;
    core::DepthGuard guard;
    if (no::type_name(n) == "identifier") {
      bound_.insert(mtext(src_, n));
      return;
    }
    no::ChildFrame kids(kids_, n, true);
    for (std::size_t i = 0; i < kids.size(); ++i) idents_under(kids[i]);
  }

  // Adds the names bound by the statements under n. A nested function or class adds only its own
  // name and is not entered, so its locals stay out of this scope. An import adds nothing, which
  // keeps later reads of the imported name reportable.
  void walk(TSNode n, bool top) {
    core::DepthGuard guard;
    no::ChildFrame kids(kids_, n, true);
    for (std::size_t i = 0; i < kids.size(); ++i) {
      const TSNode c = kids[i];
      const std::string_view t = no::type_name(c);
      if (t == "function_definition" || t == "class_definition") {
        const TSNode name = core::ts::field(c, "name");
        if (!no::null(name)) bound_.insert(mtext(src_, name));
      } else if (t == "decorated_definition") {
        // The wrapper binds nothing itself. Walking it reaches the definition inside, whose name
        // is then added by the case above.
        walk(c, top);
      } else if (t == "parameters" && top) {
        idents_under(c);
      } else if (t == "assignment" || t == "augmented_assignment" || t == "for_statement" || t == "for_in_clause") {
        // The left side gives the bound names. The node is still walked afterwards, because its
        // value or loop body can hold further bindings, such as a := inside the right side.
        idents_under(core::ts::field(c, "left"));
        walk(c, false);
      } else if (t == "named_expression") {
        idents_under(core::ts::field(c, "name"));
        walk(c, false);
      } else if (t == "as_pattern") {
        // In "with open(p) as f" only the alias f is bound, while p is merely read.
        idents_under(core::ts::field(c, "alias"));
        walk(c, false);
      } else if (t == "global_statement" || t == "nonlocal_statement") {
        // These names are only noted here and taken out at the end of run, since an assignment to
        // the same name may come later in the walk.
        no::ChildFrame names(kids_, c, true);
        for (std::size_t j = 0; j < names.size(); ++j)
          if (no::type_name(names[j]) == "identifier") unshadowed_.push_back(mtext(src_, names[j]));
      } else {
        walk(c, false);
      }
    }
  }

  std::string_view src_;
  no::ChildStack kids_;
  NameSet bound_;
  std::vector<std::string> unshadowed_;
};

// Finds Python mentions in one pre-order pass. The store flag handed down the recursion marks a
// subtree as an assignment target, where names are written and so not reported.
class PyMentions {
 public:
  PyMentions(std::string_view src, TSNode root) : src_(src), root_(root), kids_(root) {}

  Json run() {
    // The real parent of the root is passed in, so that a walk started on a subtree still sees
    // whether the root is a callee or part of a longer chain.
    visit(root_, no::parent_of(root_), false);
    return std::move(out_);
  }

 private:
  void visit(TSNode n, TSNode parent, bool store) {
    core::DepthGuard guard;
    const std::string_view t = no::type_name(n);
    if (t == "import_statement" || t == "import_from_statement") return;
    // Only the body is visited, so parameters, default values, annotations and base classes yield
    // no mentions. A function is pushed while its body is walked, so its locals shadow names
    // there. A class is not pushed and therefore adds no scope.
    if (t == "function_definition" || t == "class_definition") {
      const TSNode body = core::ts::field(n, "body");
      if (no::null(body)) return;
      const bool fn = t == "function_definition";
      if (fn) fn_stack_.push_back(n);
      visit(body, n, false);
      if (fn) fn_stack_.pop_back();
      return;
    }
    // Visiting the children lets names in the decorators be reported before the definition itself
    // is handled.
    if (t == "decorated_definition") return children(n, store);
    if (t == "attribute" && !store) {
      // The chain a.b.c is an attribute nested in another attribute. Only the outermost one is
      // recorded, as "a.b.c", and the inner a.b is passed over because its parent is an attribute.
      // A chain that is being called is not recorded either.
      const bool inner = !no::null(parent) && no::type_name(parent) == "attribute";
      if (!inner && !is_callee(parent, n)) record(mtext(src_, n), "attribute", n);
      // The children are visited even when the chain itself was not recorded, since a receiver
      // such as f(x) in f(x).y can contain reads of its own, here x.
      return children(n, false);
    }
    if (t == "identifier" && !store) {
      if (!excluded_identifier(parent, n)) record(mtext(src_, n), "name", n);
      return;
    }
    if (t == "assignment" || t == "augmented_assignment" || t == "for_statement") {
      // Only the child that is the left field becomes a target. In "x = y" x is skipped and y is
      // reported, and in "x += y" x also counts as a write only.
      const TSNode left = core::ts::field(n, "left");
      no::ChildFrame kids(kids_, n, true);
      for (std::size_t i = 0; i < kids.size(); ++i)
        visit(kids[i], n, !no::null(left) && ts_node_eq(kids[i], left));
      return;
    }
    // An unpacking target is dropped with its whole subtree.
    if (store && (t == "pattern_list" || t == "tuple_pattern" || t == "list_pattern")) return;
    // A statement, block or module starts afresh, so a target flag from above does not silence the
    // reads inside it.
    const bool reset = t == "expression_statement" || t == "block" || t == "module";
    children(n, reset ? false : store);
  }

  void children(TSNode n, bool store) {
    no::ChildFrame kids(kids_, n, true);
    for (std::size_t i = 0; i < kids.size(); ++i) visit(kids[i], n, store);
  }

  // The field is compared, not just the parent's type, because the argument list is a child of the
  // call too.
  bool is_callee(TSNode parent, TSNode n) const {
    return !no::null(parent) && no::type_name(parent) == "call" && no::is_field_child(parent, core::ts::field_id(parent, "function"), n);
  }

  // Tells which identifiers are not reads of their own: parts of a chain that is handled as a
  // whole, callees, parameter names and annotations. In f(key=v) the keyword key is dropped and v
  // is kept.
  bool excluded_identifier(TSNode parent, TSNode n) const {
    if (no::null(parent)) return false;
    const std::string_view pt = no::type_name(parent);
    if (pt == "attribute") return true;
    if (is_callee(parent, n)) return true;
    if (pt == "keyword_argument" && no::is_field_child(parent, core::ts::field_id(parent, "name"), n)) return true;
    return pt == "parameters" || pt == "typed_parameter" || pt == "default_parameter" ||
           pt == "typed_default_parameter" || pt == "type";
  }

  void record(std::string name, std::string_view kind, TSNode node) {
    // The test has to come before the move below, because root_name returns a view into name.
    if (shadowed(root_name(name))) return;
    out_.push_back(mention(std::move(name), kind, node));
  }

  // Inside functions, the locals of each open function count, but those of the root do not, unless
  // the root is itself one of them. So a name assigned at module level is left out when read at
  // module level and reported when read inside a function.
  bool shadowed(std::string_view name) {
    if (fn_stack_.empty()) return bound(root_).contains(name);
    for (TSNode f : fn_stack_)
      if (bound(f).contains(name)) return true;
    return false;
  }

  // Bindings are collected once per scope and kept under the node id, which is unique within a
  // tree. References into an unordered_map survive later insertions, so the returned set stays
  // valid.
  const NameSet& bound(TSNode scope) {
    auto it = cache_.find(scope.id);
    if (it == cache_.end()) it = cache_.emplace(scope.id, PyBound(src_, scope).run(scope)).first;
    return it->second;
  }

  std::string_view src_;
  TSNode root_;
  no::ChildStack kids_;
  std::vector<TSNode> fn_stack_;
  std::unordered_map<const void*, NameSet> cache_;
  Json out_ = Json::array();
};

// ---- Table-driven ---------------------------------------------------------

// A loop binds through its target field only when the row names one.
bool has_for_target(const MentionRow& cfg) { return cfg.for_target_field && !cfg.for_target_field->empty(); }

// The bind leaves of a row: its read leaves, field names and extra leaves,
// never a type name.
Names bind_leaves(const MentionRow& cfg) {
  // Keeps first-seen order and drops repeats. Read leaves identifier and type_identifier with the
  // extra leaf identifier give identifier and field_identifier.
  std::vector<std::string> leaves;
  auto add = [&](const std::string& t) {
    if (t == "type_identifier") return;
    for (const std::string& l : leaves)
      if (l == t) return;
    leaves.push_back(t);
  };
  for (const std::string& t : cfg.read_leaf) add(t);
  add("field_identifier");
  for (const std::string& t : cfg.bind_leaf_extra) add(t);
  return Names(std::move(leaves));
}

// The table-driven counterpart of PyBound. It holds references to the row and the leaf set, so
// both must outlive it.
class GenericBound {
 public:
  GenericBound(std::string_view src, TSNode any, const MentionRow& cfg, const Names& leaves)
      : src_(src), cfg_(cfg), leaves_(leaves), kids_(any) {}

  // Parameters are found in two ways that add up: direct children whose type is a parameter
  // container, and fields of the function named by the row. The body is walked after that, or the
  // scope node itself when it has no body.
  NameSet run(TSNode fn) {
    if (!cfg_.param_containers.empty()) {
      no::ChildFrame kids(kids_, fn, false);
      for (std::size_t i = 0; i < kids.size(); ++i)
        if (cfg_.param_containers.contains(no::type_name(kids[i]))) idents_under(kids[i]);
    }
    for (const std::string& f : cfg_.param_fields) idents_under(core::ts::field(fn, f));
    const TSNode body = core::ts::field(fn, "body");
    walk(no::null(body) ? fn : body);
    return std::move(bound_);
  }

 private:
  void idents_under(TSNode n) {
    if (no::null(n)) return;
    core::DepthGuard guard;
    if (leaves_.contains(no::type_name(n))) {
      bound_.insert(mtext(src_, n));
      return;
    }
    no::ChildFrame kids(kids_, n, true);
    for (std::size_t i = 0; i < kids.size(); ++i) idents_under(kids[i]);
  }

  void walk(TSNode n) {
    core::DepthGuard guard;
    no::ChildFrame kids(kids_, n, true);
    for (std::size_t i = 0; i < kids.size(); ++i) {
      const TSNode c = kids[i];
      const std::string_view t = no::type_name(c);
      // The cases are tried in order and the first match wins, so a node type listed both in
      // bind_stmt and as a function is treated as a binding statement and is still walked.
      if (const std::string* f = cfg_.bind_stmt.find(t)) {
        idents_under(core::ts::field(c, *f));
      } else if (cfg_.fn.contains(t) || cfg_.klass.contains(t)) {
        // A nested function or type binds its name here, and the continue keeps its body out of
        // this scope. The other cases fall through to the walk below, which finds bindings nested
        // deeper.
        const TSNode name = core::ts::field(c, "name");
        if (!no::null(name)) bound_.insert(mtext(src_, name));
        continue;
      } else if (cfg_.assign.contains(t)) {
        idents_under(core::ts::field(c, cfg_.assign_target_field));
      } else if (cfg_.declarator && t == *cfg_.declarator) {
        idents_under(core::ts::field(c, cfg_.declarator_target_field.value_or("")));
      } else if (const std::string* h = cfg_.catch_.find(t)) {
        idents_under(core::ts::field(c, *h));
      } else if (has_for_target(cfg_) && cfg_.for_.contains(t)) {
        idents_under(core::ts::field(c, *cfg_.for_target_field));
      }
      walk(c);
    }
  }

  std::string_view src_;
  const MentionRow& cfg_;
  const Names& leaves_;
  no::ChildStack kids_;
  NameSet bound_;
};

// The table-driven counterpart of PyMentions. It keeps a reference to the row and a pointer to the
// strip pattern inside it, so the row must outlive the object.
class GenericMentions {
 public:
  GenericMentions(std::string_view src, TSNode root, const MentionRow& cfg, std::string_view language)
      : src_(src),
        root_(root),
        cfg_(cfg),
        c_family_(language == "c" || language == "cpp"),
        leaves_(bind_leaves(cfg)),
        kids_(root) {
    // The pointer stays null for a language without an entry, and the constructor rule in
    // excluded_leaf is then skipped.
    if (const Names* ctor = languages::tables().constructor_call_node_types.find(language)) ctor_types_ = ctor;
    if (cfg.member_strip_re) strip_re_ = &*cfg.member_strip_re;
  }

  Json run() {
    // The grandparent is passed along as well, because excluded_leaf looks two levels up to
    // recognise a qualified name in a namespace declaration.
    const TSNode parent = no::parent_of(root_);
    visit(root_, parent, no::parent_of(parent), false);
    return std::move(out_);
  }

 private:
  // A node waiting in scope's stack, kept with its ancestors so that visit gets the right context
  // once the node is popped.
  struct Pending {
    TSNode node, parent, grandparent;
  };

  // Handles one node by the first rule that matches, so the order matters: subtrees to ignore come
  // first, then scopes, then reads, then targets. The read rules apply only while store is false,
  // so a name in a target falls through them unrecorded.
  void visit(TSNode n, TSNode parent, TSNode grandparent, bool store) {
    core::DepthGuard guard;
    const std::string_view t = no::type_name(n);
    const MentionRow& cfg = cfg_;
    // imports and skipped subtrees
    if (cfg.imports.contains(t) || cfg.skip_subtree.contains(t)) return;
    // a C or C++ prototype
    if (c_family_ && t == "declaration" && is_prototype(n)) return;
    // a function: its signature's type nodes, then its body
    if (cfg.fn.contains(t)) return scope(n, parent);
    // a type definition: only its body
    if (cfg.klass.contains(t)) {
      // A row without a body field name, or with an empty one, uses "body". A type with no body
      // yields nothing, and a type does not open a scope on fn_stack_.
      const std::string& field = cfg.klass_body_field && !cfg.klass_body_field->empty() ? *cfg.klass_body_field
                                                                                         : body_field_;
      const TSNode body = core::ts::field(n, field);
      if (!no::null(body)) visit(body, n, parent, false);
      return;
    }
    // a member chain read as a value
    if (!store && cfg.member && t == *cfg.member) {
      // Without an object field in the row, obj is null: no receiver is skipped and none is
      // visited.
      const TSNode obj = cfg.member_object_field && !cfg.member_object_field->empty()
                             ? core::ts::field(n, *cfg.member_object_field)
                             : TSNode{};
      const bool inner = !no::null(parent) && no::type_name(parent) == *cfg.member;
      // A receiver type listed in receiver_skip only stops the chain from being recorded. The
      // receiver is still visited below, so reads inside it are found.
      const bool skip_receiver = !no::null(obj) && cfg.receiver_skip.contains(no::type_name(obj));
      if (!inner && !is_callee(parent, n) && !skip_receiver) {
        // White space goes first, so a chain broken over several lines gets the same name as one
        // on a single line, and the strip pattern can be written without allowing for blanks.
        std::string name = without_space(mtext(src_, n));
        if (strip_re_) name = strip_re_->sub(name, "");
        record(std::move(name), "attribute", n);
      }
      if (!no::null(obj)) visit(obj, n, parent, false);
      return;
    }
    // a name read
    if (!store && cfg.read_leaf.contains(t)) {
      // The text is read before the exclusion test, because the jsx rule there depends on the
      // first letter.
      std::string text = mtext(src_, n);
      if (!excluded_leaf(n, text, parent, grandparent)) record(std::move(text), "name", n);
      return;
    }
    // a shorthand property that reads a variable
    if (!store && cfg.shorthand_read && t == *cfg.shorthand_read) {
      // In a shorthand such as { a } one node is both the key and the variable read, so it is
      // recorded without the exclusion test.
      record(mtext(src_, n), "name", n);
      return;
    }
    // binding positions: the target child is walked as a store
    if (cfg.assign.contains(t)) return with_target(n, parent, cfg.assign_target_field);
    if (cfg.declarator && t == *cfg.declarator) return with_target(n, parent, cfg.declarator_target_field.value_or(""));
    if (has_for_target(cfg) && cfg.for_.contains(t)) return with_target(n, parent, *cfg.for_target_field);
    // a destructuring pattern in a target
    if (store && cfg.store_patterns.contains(t)) return;
    // anything else
    const bool child_store = cfg.store_reset.contains(t) ? false : store;
    no::ChildFrame kids(kids_, n, true);
    for (std::size_t i = 0; i < kids.size(); ++i) visit(kids[i], n, parent, child_store);
  }

  // Visits a function as a scope. It is pushed before its signature is searched, so its own
  // parameters shadow names in the signature's types as well as in the body. For a signature (a:
  // A, b: B) whose type nodes are listed, B comes before A, and the body follows.
  void scope(TSNode n, TSNode parent) {
    const TSNode body = core::ts::field(n, body_field_);
    fn_stack_.push_back(n);
    if (!cfg_.fn_type_nodes.empty()) {
      // Last in, first out: the signature's type nodes come from the last in
      // the text to the first.
      std::vector<Pending> stack;
      auto push_children = [&](TSNode of, TSNode of_parent) {
        const uint32_t count = ts_node_named_child_count(of);
        for (uint32_t i = 0; i < count; ++i) {
          const TSNode c = ts_node_named_child(of, i);
          // The body is visited on its own below, so leaving it out here keeps its mentions from
          // being reported twice.
          if (!no::null(body) && ts_node_eq(c, body)) continue;
          stack.push_back({c, of, of_parent});
        }
      };
      push_children(n, parent);
      while (!stack.empty()) {
        const Pending p = stack.back();
        stack.pop_back();
        // A matching node is handed to visit whole and not searched further by this loop. Any
        // other node is only opened up to look for matches deeper down.
        if (cfg_.fn_type_nodes.contains(no::type_name(p.node))) {
          visit(p.node, p.parent, p.grandparent, false);
        } else {
          push_children(p.node, p.parent);
        }
      }
    }
    if (!no::null(body)) visit(body, n, parent, false);
    fn_stack_.pop_back();
  }

  // Visits the children with only the target field's child marked as a store. When the field is
  // absent, each child is visited as a read.
  void with_target(TSNode n, TSNode parent, const std::string& target_field) {
    const TSNode target = core::ts::field(n, target_field);
    no::ChildFrame kids(kids_, n, true);
    for (std::size_t i = 0; i < kids.size(); ++i)
      visit(kids[i], n, parent, !no::null(target) && ts_node_eq(kids[i], target));
  }

  // A declaration counts as a prototype when its declarator is a function_declarator, as in "int
  // f(int);", or has one as a direct child, as in "char *f(void);". A declaration without a
  // declarator does not.
  bool is_prototype(TSNode n) const {
    const TSNode d = core::ts::field(n, "declarator");
    if (no::null(d)) return false;
    if (no::type_name(d) == "function_declarator") return true;
    const uint32_t count = ts_node_named_child_count(d);
    for (uint32_t i = 0; i < count; ++i)
      if (no::type_name(ts_node_named_child(d, i)) == "function_declarator") return true;
    return false;
  }

  bool is_callee(TSNode parent, TSNode n) const {
    return !no::null(parent) && no::type_name(parent) == cfg_.call &&
           no::is_field_child(parent, core::ts::field_id(parent, cfg_.call_callee_field), n);
  }

  bool is_field(TSNode parent, std::string_view field, TSNode n) const {
    return no::is_field_child(parent, core::ts::field_id(parent, field), n);
  }

  // Tells whether a leaf is a declared name, a callee or part of something reported elsewhere,
  // judged by its parent's type and the field it fills. A leaf without a parent is kept.
  bool excluded_leaf(TSNode n, std::string_view text, TSNode parent, TSNode grandparent) const {
    if (no::null(parent)) return false;
    const std::string_view pt = no::type_name(parent);
    const Names& ns = languages::tables().namespace_decl_types;
    if (cfg_.member && pt == *cfg_.member) return true;
    if (is_callee(parent, n)) return true;
    // Only the type or constructor position is left out, so in "new Foo(x)" the argument x is
    // still reported.
    if (ctor_types_ && ctor_types_->contains(pt) && (is_field(parent, "type", n) || is_field(parent, "constructor", n)))
      return true;
    if (cfg_.param_containers.contains(pt)) return true;
    if (core::text::starts_with(pt, "preproc")) return true;
    // The name being defined is not a read, but the rest is: "type A = B" drops A and can still
    // report B. Matching "alias" anywhere in the type name covers differently named alias nodes
    // across grammars.
    if ((pt.find("alias") != std::string_view::npos || pt == "type_item" || pt == "mod_item") &&
        is_field(parent, "name", n))
      return true;
    if (pt == "macro_invocation") return true;
    if (pt == "enum_variant" && is_field(parent, "name", n)) return true;
    // A lowercase tag such as div is a built-in element, while Button names a component and is
    // reported.
    if (core::text::starts_with(pt, "jsx") && starts_lowercase(text)) return true;
    if (ns.contains(pt)) return true;
    // In "package a.b;" the leaves sit under a qualified name, so the declaration is found one
    // level further up.
    if ((pt == "scoped_identifier" || pt == "qualified_name") && !no::null(grandparent) &&
        ns.contains(no::type_name(grandparent)))
      return true;
    return false;
  }

  void record(std::string name, std::string_view kind, TSNode node) {
    if (shadowed(root_name(name))) return;
    out_.push_back(mention(std::move(name), kind, node));
  }

  bool shadowed(std::string_view name) {
    if (fn_stack_.empty()) return bound(root_).contains(name);
    for (TSNode f : fn_stack_)
      if (bound(f).contains(name)) return true;
    return false;
  }

  // Each collector borrows cfg_ and leaves_ from this object and lives only for this statement.
  // Its result is moved into the cache.
  const NameSet& bound(TSNode scope) {
    auto it = cache_.find(scope.id);
    if (it == cache_.end()) it = cache_.emplace(scope.id, GenericBound(src_, scope, cfg_, leaves_).run(scope)).first;
    return it->second;
  }

  std::string_view src_;
  TSNode root_;
  const MentionRow& cfg_;
  bool c_family_;
  Names leaves_;
  const Names* ctor_types_ = nullptr;
  const core::Regex* strip_re_ = nullptr;
  // Kept as a string member so that the choice of body field in visit can bind a reference to it
  // without building a temporary.
  const std::string body_field_ = "body";
  no::ChildStack kids_;
  std::vector<TSNode> fn_stack_;
  std::unordered_map<const void*, NameSet> cache_;
  Json out_ = Json::array();
};

// ---- Rows given as plain values -------------------------------------------

const Json& need(const Json& row, const char* key) {
  // A missing key throws, but a key that is present with null passes, and the readers below turn
  // that null into an empty value. The result refers into row.
  auto it = row.find(key);
  if (it == row.end()) throw core::KeyError(key);
  return *it;
}

const Json* maybe(const Json& row, const char* key) {
  auto it = row.find(key);
  return it == row.end() ? nullptr : &*it;
}

// An absent key and a null both give an empty set. A value that is not a sequence, or an item that
// is not a string, throws with the key in the message.
Names names_of(const Json* v, const char* key) {
  if (!v || v->is_null()) return {};
  const Json* items = core::sequence_items(*v);
  if (!items) throw core::TypeError(std::string("MENTION_CONFIG row key '") + key + "' must be a set of node types");
  std::vector<std::string> out;
  for (const Json& item : *items) {
    if (!item.is_string()) throw core::TypeError(std::string("MENTION_CONFIG row key '") + key + "' holds a non-string");
    out.push_back(item.get<std::string>());
  }
  return Names(std::move(out));
}

// An empty string stays a present value, distinct from null, which is why the walkers test some
// optional fields for emptiness as well.
languages::OptName opt_name_of(const Json* v, const char* key) {
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) throw core::TypeError(std::string("MENTION_CONFIG row key '") + key + "' must be a string");
  return v->get<std::string>();
}

languages::NameMap<std::string> map_of(const Json* v, const char* key) {
  languages::NameMap<std::string> out;
  if (!v || v->is_null()) return out;
  // Tuples and sets are refused explicitly, since is_object alone is not relied on to tell them
  // from a plain map.
  if (!v->is_object() || core::is_tuple(*v) || core::is_set(*v))
    throw core::TypeError(std::string("MENTION_CONFIG row key '") + key + "' must be a map");
  for (const auto& [k, val] : v->items()) {
    if (!val.is_string()) throw core::TypeError(std::string("MENTION_CONFIG row key '") + key + "' holds a non-string");
    out.add(k, val.get<std::string>());
  }
  return out;
}

}  // namespace

std::string mtext(std::string_view src, TSNode n) { return no::node_text(src, n); }

// A null root or a language without a row gives an empty array, not an error. Python is handled
// before the table lookup, so a row for it would not be used here.
core::Json find_mentions(std::string_view src, TSNode root, std::string_view language) {
  if (no::null(root)) return Json::array();
  if (language == "python") return PyMentions(src, root).run();
  const MentionRow* row = languages::tables().mention_config.find(language);
  if (!row) return Json::array();
  return find_mentions_generic(src, root, *row, language);
}

NameSet bound_names_of_function(std::string_view src, TSNode fn_node) {
  if (no::null(fn_node)) return {};
  return PyBound(src, fn_node).run(fn_node);
}

// The language name affects only the C and C++ prototype rule and the lookup of constructor call
// types. The other choices come from the row.
core::Json find_mentions_generic(std::string_view src, TSNode root, const MentionRow& cfg, std::string_view language) {
  if (no::null(root)) return Json::array();
  return GenericMentions(src, root, cfg, language).run();
}

NameSet bound_names_generic(std::string_view src, TSNode fn_node, const MentionRow& cfg) {
  if (no::null(fn_node)) return {};
  // The collector keeps a reference to this set, so it needs a name here and must live until run
  // returns.
  const Names leaves = bind_leaves(cfg);
  return GenericBound(src, fn_node, cfg, leaves).run(fn_node);
}

// Builds a row from plain values and throws at the first key that is missing or has the wrong
// type, so a caller never receives a half-filled row. A required key may hold null, but it has to
// be there.
languages::MentionRow mention_row_from_json(const core::Json& row) {
  if (!row.is_object() || core::is_tuple(row) || core::is_set(row))
    throw core::TypeError("a MENTION_CONFIG row must be a map");
  MentionRow m;
  // Keys every rule reads by plain lookup.
  m.imports = names_of(&need(row, "imports"), "imports");
  m.fn = names_of(&need(row, "fn"), "fn");
  m.klass = names_of(&need(row, "klass"), "klass");
  m.member = opt_name_of(&need(row, "member"), "member");
  // A null is stored as an empty string, because this field and the two other plain string fields
  // have no absent state.
  m.call = opt_name_of(&need(row, "call"), "call").value_or("");
  m.call_callee_field = opt_name_of(&need(row, "call_callee_field"), "call_callee_field").value_or("");
  m.receiver_skip = names_of(&need(row, "receiver_skip"), "receiver_skip");
  m.read_leaf = names_of(&need(row, "read_leaf"), "read_leaf");
  m.param_containers = names_of(&need(row, "param_containers"), "param_containers");
  m.shorthand_read = opt_name_of(&need(row, "shorthand_read"), "shorthand_read");
  m.assign = names_of(&need(row, "assign"), "assign");
  m.assign_target_field = opt_name_of(&need(row, "assign_target_field"), "assign_target_field").value_or("");
  m.declarator = opt_name_of(&need(row, "declarator"), "declarator");
  m.declarator_target_field = opt_name_of(&need(row, "declarator_target_field"), "declarator_target_field");
  m.for_ = names_of(&need(row, "for"), "for");
  m.for_target_field = opt_name_of(&need(row, "for_target_field"), "for_target_field");
  m.store_patterns = names_of(&need(row, "store_patterns"), "store_patterns");
  m.store_reset = names_of(&need(row, "store_reset"), "store_reset");
  // Keys that read as empty when absent.
  m.skip_subtree = names_of(maybe(row, "skip_subtree"), "skip_subtree");
  m.fn_type_nodes = names_of(maybe(row, "fn_type_nodes"), "fn_type_nodes");
  m.klass_body_field = opt_name_of(maybe(row, "klass_body_field"), "klass_body_field");
  m.member_object_field = opt_name_of(maybe(row, "member_object_field"), "member_object_field");
  m.param_fields = names_of(maybe(row, "param_fields"), "param_fields");
  m.bind_leaf_extra = names_of(maybe(row, "bind_leaf_extra"), "bind_leaf_extra");
  m.catch_ = map_of(maybe(row, "catch"), "catch");
  m.bind_stmt = map_of(maybe(row, "bind_stmt"), "bind_stmt");
  m.member_strip_re_text = opt_name_of(maybe(row, "member_strip_re"), "member_strip_re");
  // The compiled pattern is the one GenericMentions applies, so setting the text alone would strip
  // nothing.
  if (m.member_strip_re_text) m.member_strip_re.emplace(*m.member_strip_re_text);
  return m;
}

}  // namespace terrain2::extract
