#include "platform/langpack/extract.h"

#include <array>
#include <cstring>
#include <map>
#include <memory>

#include "core/errors.h"
#include "core/text.h"
#include "platform/langpack/grammars.h"

namespace langpack {

const char* kind_name(Kind k) {
  static constexpr const char* kNames[kKindCount] = {"Function",  "Method", "Class", "Struct", "Interface",
                                                     "Enum",      "Trait",  "Module", "Impl",  "Union"};
  return kNames[static_cast<int>(k)];
}

namespace {

// What a node of a given type does in the walk. One cursor pass over the
// tree applies these; nothing else is looked at per node.
enum class Act : std::uint8_t {
  None,
  Def,          // an item of the rule's fixed kind
  DefByScope,   // Method when the innermost enclosing scope is a container, else Function
  DefByParent,  // Method when the parent node is a member list, else Function
  Decorated,    // wrapper whose span the wrapped definition's item takes
  ImportPlain,  // the statement; wildcard when it holds a wildcard node
  ImportGo,     // the declaration, and each spec of a grouped one
  ImportRust,   // wildcard when a use_wildcard lies anywhere inside
};

enum class Name : std::uint8_t { Field, CDeclarator, RustImplType, ArrowBinding };

enum Scope : std::uint8_t { kNoScope = 0, kContainer = 1, kCallable = 2 };

struct Rule {
  Act act = Act::None;
  Kind kind = Kind::Function;
  Name name = Name::Field;
  std::uint8_t scope = kNoScope;  // scope this node opens for what it encloses
  bool member_list = false;       // callables directly under it are methods
  bool needs_body = false;        // an item only when it has a `body` field
  bool member_only = false;       // an item only directly under a member list
};

struct Entry {
  const char* type;
  Rule rule;
};

constexpr Rule def(Kind k, Name n = Name::Field) { return {.act = Act::Def, .kind = k, .name = n}; }
constexpr Rule member_list() { return {.member_list = true}; }
constexpr Rule imports(Act a) { return {.act = a}; }

// How far the walk descends. Where the grammar confines everything reported
// to a few container types (Python statements, Go and C top-level
// declarations, C# type bodies) only those are entered, which skips the
// expressions and function bodies that make up most of a file; elsewhere
// every node is entered except the listed ones, which cannot hold anything
// reported. ERROR nodes are always entered.
struct Language {
  const char* name;
  std::vector<const std::vector<Entry>*> tables;
  bool enter_listed_only;
  std::vector<const char*> listed;
};

// Node types that the analyzer synthesizes itself (function expressions,
// constructors, trait signatures, accessors, C and Go type definitions,
// records, aliases, macros) are deliberately absent from these tables.
const std::vector<Entry> kPython = {
    {"class_definition", {.act = Act::Def, .kind = Kind::Class, .scope = kContainer}},
    {"function_definition", {.act = Act::DefByScope, .scope = kCallable}},
    {"decorated_definition", {.act = Act::Decorated}},
    {"import_statement", imports(Act::ImportPlain)},
    {"future_import_statement", imports(Act::ImportPlain)},
    {"import_from_statement", imports(Act::ImportPlain)},
};

// Shared by javascript, typescript and tsx.
const std::vector<Entry> kScript = {
    {"class_declaration", def(Kind::Class)},
    {"class", def(Kind::Class)},
    {"function_declaration", def(Kind::Function)},
    {"method_definition", def(Kind::Method)},
    {"arrow_function", {.act = Act::DefByParent, .name = Name::ArrowBinding}},
    {"import_statement", imports(Act::ImportPlain)},
};

const std::vector<Entry> kJavaScriptOnly = {
    {"field_definition", member_list()},
};

const std::vector<Entry> kTypeScriptOnly = {
    {"abstract_class_declaration", def(Kind::Class)},
    {"function_signature", def(Kind::Function)},
    // Signatures of interfaces and classes; those of inline object types
    // (in annotations) define nothing.
    {"method_signature", {.act = Act::Def, .kind = Kind::Method, .member_only = true}},
    {"abstract_method_signature", {.act = Act::Def, .kind = Kind::Method, .member_only = true}},
    {"interface_declaration", def(Kind::Interface)},
    {"enum_declaration", def(Kind::Enum)},
    {"public_field_definition", member_list()},
    {"interface_body", member_list()},
    {"class_body", member_list()},
};

const std::vector<Entry> kGo = {
    {"function_declaration", def(Kind::Function)},
    {"method_declaration", def(Kind::Method)},
    {"import_declaration", imports(Act::ImportGo)},
};

const std::vector<Entry> kRust = {
    {"struct_item", def(Kind::Struct)},
    {"enum_item", def(Kind::Enum)},
    {"union_item", def(Kind::Union)},
    {"trait_item", def(Kind::Trait)},
    {"impl_item", def(Kind::Impl, Name::RustImplType)},
    {"mod_item", {.act = Act::Def, .kind = Kind::Module, .needs_body = true}},
    {"function_item", {.act = Act::DefByParent}},
    {"declaration_list", member_list()},
    {"use_declaration", imports(Act::ImportRust)},
};

const std::vector<Entry> kJava = {
    {"class_declaration", def(Kind::Class)},
    {"interface_declaration", def(Kind::Interface)},
    {"annotation_type_declaration", def(Kind::Interface)},
    {"enum_declaration", def(Kind::Enum)},
    {"method_declaration", def(Kind::Method)},
    {"import_declaration", imports(Act::ImportPlain)},
};

const std::vector<Entry> kC = {
    {"function_definition", def(Kind::Function, Name::CDeclarator)},
};

const std::vector<Entry> kCSharp = {
    {"class_declaration", def(Kind::Class)},
    {"struct_declaration", def(Kind::Struct)},
    {"interface_declaration", def(Kind::Interface)},
    {"enum_declaration", def(Kind::Enum)},
    {"method_declaration", def(Kind::Method)},
};

const std::vector<Entry> kRuby = {
    {"class", {.act = Act::Def, .kind = Kind::Class, .scope = kContainer}},
    {"module", {.act = Act::Def, .kind = Kind::Module, .scope = kContainer}},
    // `class << self` adds no item: its methods belong to the enclosing class.
    {"singleton_class", {.scope = kContainer}},
    {"method", {.act = Act::DefByScope, .scope = kCallable}},
    {"singleton_method", {.act = Act::DefByScope, .scope = kCallable}},
};

const std::vector<const char*> kScriptOpaque = {"comment", "string", "regex"};
const std::vector<const char*> kTypeScriptOpaque = {"comment", "string", "regex", "type_annotation",
                                                    "type_arguments", "type_parameters"};

const std::vector<Language> kLanguages = {
    {"python", {&kPython}, true,
     {"module", "block", "class_definition", "function_definition", "decorated_definition", "if_statement",
      "elif_clause", "else_clause", "for_statement", "while_statement", "try_statement", "except_clause",
      "finally_clause", "with_statement", "match_statement", "case_clause"}},
    {"javascript", {&kScript, &kJavaScriptOnly}, false, kScriptOpaque},
    {"typescript", {&kScript, &kTypeScriptOnly}, false, kTypeScriptOpaque},
    {"tsx", {&kScript, &kTypeScriptOnly}, false, kTypeScriptOpaque},
    // Go functions, methods and imports exist only at the top level.
    {"go", {&kGo}, true, {"source_file"}},
    {"rust", {&kRust}, false,
     {"line_comment", "block_comment", "string_literal", "raw_string_literal", "token_tree", "attribute_item",
      "inner_attribute_item", "use_declaration", "type_arguments", "type_parameters", "field_declaration_list"}},
    {"java", {&kJava}, false,
     {"line_comment", "block_comment", "string_literal", "import_declaration", "package_declaration",
      "type_arguments", "type_parameters", "formal_parameters"}},
    // Function bodies are not entered (no nested functions in C).
    {"c", {&kC}, true,
     {"translation_unit", "preproc_if", "preproc_ifdef", "preproc_elif", "preproc_elifdef", "preproc_else",
      "linkage_specification", "declaration_list"}},
    // C# has no local types: types and methods live in namespaces and type bodies.
    {"csharp", {&kCSharp}, true,
     {"compilation_unit", "namespace_declaration", "file_scoped_namespace_declaration", "declaration_list",
      "class_declaration", "struct_declaration", "interface_declaration", "record_declaration", "preproc_if",
      "preproc_elif", "preproc_else"}},
    {"ruby", {&kRuby}, false, {"comment", "string", "heredoc_body", "regex"}},
};

// Node types the import rules look for directly below a statement.
constexpr const char* kWildcardTypes[] = {"wildcard_import", "namespace_import", "asterisk"};

struct Fields {
  TSFieldId name = 0, type = 0, definition = 0, declarator = 0, body = 0, value = 0, left = 0, right = 0,
            key = 0, property = 0;
};

struct Rules {
  const TSLanguage* lang = nullptr;
  std::vector<Rule> by_symbol;
  std::vector<bool> enter;     // by symbol: the walk descends into it
  std::vector<bool> wildcard;  // by symbol: marks a wildcard import
  Fields f;

  const Rule& at(TSSymbol s) const {
    static const Rule kNone;
    return s < by_symbol.size() ? by_symbol[s] : kNone;
  }
  // Symbols outside the table (ERROR) are always entered.
  bool enters(TSSymbol s) const { return s >= enter.size() || enter[s]; }
  bool is_wildcard(TSSymbol s) const { return s < wildcard.size() && wildcard[s]; }
};

// Every named symbol of the grammar called `type` (aliases share names).
std::vector<TSSymbol> named_symbols(const TSLanguage* lang, std::string_view type) {
  std::vector<TSSymbol> out;
  const uint32_t n = ts_language_symbol_count(lang);
  for (uint32_t s = 0; s < n; ++s) {
    const auto sym = static_cast<TSSymbol>(s);
    if (ts_language_symbol_type(lang, sym) != TSSymbolTypeRegular) continue;
    if (type == ts_language_symbol_name(lang, sym)) out.push_back(sym);
  }
  return out;
}

// Like named_symbols, but a misspelt or renamed node type, which would
// silently never match, is an error.
std::vector<TSSymbol> required_symbols(const TSLanguage* lang, std::string_view language, std::string_view type) {
  auto syms = named_symbols(lang, type);
  if (syms.empty())
    throw core::RuntimeError("langpack: no node type '" + std::string(type) + "' in the " + std::string(language) +
                             " grammar");
  return syms;
}

TSFieldId field(const TSLanguage* lang, const char* name) {
  return ts_language_field_id_for_name(lang, name, static_cast<uint32_t>(std::strlen(name)));
}

std::unique_ptr<Rules> build(const Language& spec) {
  auto r = std::make_unique<Rules>();
  const TSLanguage* g = grammar(spec.name);
  r->lang = g;
  const uint32_t count = ts_language_symbol_count(g);
  r->by_symbol.assign(count, Rule{});
  r->wildcard.assign(count, false);
  r->enter.assign(count, !spec.enter_listed_only);
  for (const auto* table : spec.tables)
    for (const Entry& e : *table)
      for (TSSymbol s : required_symbols(g, spec.name, e.type)) r->by_symbol[s] = e.rule;
  for (const char* t : spec.listed)
    for (TSSymbol s : required_symbols(g, spec.name, t)) r->enter[s] = spec.enter_listed_only;
  for (const char* w : kWildcardTypes)
    for (TSSymbol s : named_symbols(g, w)) r->wildcard[s] = true;
  r->f = Fields{field(g, "name"), field(g, "type"),  field(g, "definition"), field(g, "declarator"),
                field(g, "body"), field(g, "value"), field(g, "left"),       field(g, "right"),
                field(g, "key"),  field(g, "property")};
  return r;
}

// Rules of a language, or nullptr for one without extraction (cpp, css, html).
const Rules* rules_for(std::string_view language) {
  static const std::map<std::string, std::unique_ptr<Rules>, std::less<>> all = [] {
    std::map<std::string, std::unique_ptr<Rules>, std::less<>> m;
    for (const Language& spec : kLanguages) m.emplace(spec.name, build(spec));
    return m;
  }();
  const auto it = all.find(language);
  return it == all.end() ? nullptr : it->second.get();
}

bool is_null(TSNode n) { return ts_node_is_null(n); }

bool same(TSNode a, TSNode b) { return !is_null(a) && !is_null(b) && ts_node_eq(a, b); }

bool type_is(TSNode n, const char* t) { return !is_null(n) && std::strcmp(ts_node_type(n), t) == 0; }

bool type_ends_with(TSNode n, std::string_view suffix) {
  const std::string_view t = ts_node_type(n);
  return t.size() >= suffix.size() && t.substr(t.size() - suffix.size()) == suffix;
}

class Walker {
 public:
  Walker(const Rules& rules, const core::ts::Tree& tree, const ProcessConfig& config, bool enter_all)
      : r_(rules), src_(tree.source()), root_(tree.root()), structure_(config.structure),
        imports_(config.imports), enter_all_(enter_all) {}

  // One pre-order cursor pass; the frame stack holds one entry per level of
  // the current path, so nesting costs memory, never native stack.
  Extraction run() {
    struct Frame {
      TSNode node;
      std::int32_t item;   // innermost enclosing item, -1 for none
      std::uint8_t scope;  // innermost enclosing scope
    };
    std::vector<Frame> stack;
    // Applies the node's rule and tells whether to descend into it.
    auto enter = [&](TSNode n) {
      const Frame parent = stack.empty() ? Frame{TSNode{}, -1, kNoScope} : stack.back();
      Frame f{n, parent.item, parent.scope};
      const TSSymbol sym = ts_node_symbol(n);
      const Rule& rule = r_.at(sym);
      if (rule.act != Act::None) {
        const std::int32_t opened = visit(n, rule, parent.node, parent.item, parent.scope);
        if (opened >= 0) f.item = opened;
      }
      if (rule.scope != kNoScope) f.scope = rule.scope;
      stack.push_back(f);
      return enter_all_ || r_.enters(sym);
    };

    TSTreeCursor cur = ts_tree_cursor_new(root_);
    bool descend = enter(root_);
    for (;;) {
      if (descend && ts_tree_cursor_goto_first_child(&cur)) {
        descend = enter(ts_tree_cursor_current_node(&cur));
        continue;
      }
      bool more = false;
      for (;;) {
        stack.pop_back();
        if (ts_tree_cursor_goto_next_sibling(&cur)) {
          descend = enter(ts_tree_cursor_current_node(&cur));
          more = true;
          break;
        }
        if (!ts_tree_cursor_goto_parent(&cur)) break;
      }
      if (!more) break;
    }
    ts_tree_cursor_delete(&cur);
    return std::move(out_);
  }

 private:
  // Handles a node with a rule; returns the index of the item it opened, or -1.
  std::int32_t visit(TSNode n, const Rule& rule, TSNode parent, std::int32_t parent_item, std::uint8_t scope) {
    switch (rule.act) {
      case Act::None:
        return -1;
      case Act::ImportPlain:
        if (imports_) add_import(n, has_wildcard_child(n));
        return -1;
      case Act::ImportGo:
        if (imports_) go_imports(n);
        return -1;
      case Act::ImportRust:
        if (imports_) add_import(n, has_wildcard_below(n));
        return -1;
      default:
        break;
    }
    if (!structure_) return -1;
    if (same(n, skip_)) return -1;  // its wrapper already made the item
    TSNode def = n;
    const Rule* dr = &rule;
    if (rule.act == Act::Decorated) {
      def = ts_node_child_by_field_id(n, r_.f.definition);
      if (is_null(def)) return -1;
      dr = &r_.at(ts_node_symbol(def));
      if (dr->act != Act::Def && dr->act != Act::DefByScope) return -1;
      skip_ = def;
    }
    if (dr->needs_body && is_null(ts_node_child_by_field_id(def, r_.f.body))) return -1;
    if (dr->member_only && (is_null(parent) || !r_.at(ts_node_symbol(parent)).member_list)) return -1;
    Kind kind = dr->kind;
    if (dr->act == Act::DefByScope)
      kind = scope == kContainer ? Kind::Method : Kind::Function;
    else if (dr->act == Act::DefByParent)
      kind = !is_null(parent) && r_.at(ts_node_symbol(parent)).member_list ? Kind::Method : Kind::Function;
    return add_item(n, kind, name_of(def, dr->name, parent), parent_item);
  }

  std::int32_t add_item(TSNode n, Kind kind, std::string name, std::int32_t parent_item) {
    Definition d;
    d.kind = kind;
    d.name = std::move(name);
    d.span = Span{ts_node_start_byte(n), ts_node_end_byte(n), ts_node_start_point(n).row, ts_node_end_point(n).row};
    const auto index = static_cast<std::uint32_t>(out_.items.size());
    out_.items.push_back(std::move(d));
    if (parent_item >= 0)
      out_.items[static_cast<std::size_t>(parent_item)].children.push_back(index);
    else
      out_.top.push_back(index);
    return static_cast<std::int32_t>(index);
  }

  std::string text(TSNode n) const { return is_null(n) ? std::string() : core::ts::node_text(src_, n); }

  std::string name_of(TSNode n, Name rule, TSNode parent) const {
    switch (rule) {
      case Name::Field:
        return text(ts_node_child_by_field_id(n, r_.f.name));
      case Name::CDeclarator:
        return c_declarator_name(n);
      case Name::RustImplType: {
        const std::string t = text(ts_node_child_by_field_id(n, r_.f.type));
        return std::string(core::text::strip(std::string_view(t).substr(0, t.find('<'))));
      }
      case Name::ArrowBinding:
        return arrow_binding_name(n, parent);
    }
    return {};
  }

  // The identifier at the end of a C declarator chain (a function returning
  // a pointer nests its name a few declarators deep).
  std::string c_declarator_name(TSNode n) const {
    TSNode d = ts_node_child_by_field_id(n, r_.f.declarator);
    for (int step = 0; step < 16 && !is_null(d); ++step) {
      if (type_is(d, "identifier") || type_is(d, "field_identifier")) return text(d);
      TSNode next = ts_node_child_by_field_id(d, r_.f.declarator);
      if (is_null(next)) {
        const uint32_t count = ts_node_named_child_count(d);
        for (uint32_t i = 0; i < count; ++i) {
          TSNode c = ts_node_named_child(d, i);
          if (type_ends_with(c, "declarator") || type_is(c, "identifier")) {
            next = c;
            break;
          }
        }
      }
      d = next;
    }
    return {};
  }

  // The name an arrow function is bound to where the binding site names it
  // plainly: a declarator, an assignment, an object key or a class field.
  std::string arrow_binding_name(TSNode n, TSNode parent) const {
    if (is_null(parent)) return {};
    const auto child = [&](TSFieldId f) { return ts_node_child_by_field_id(parent, f); };
    if (type_is(parent, "variable_declarator") && same(child(r_.f.value), n)) {
      TSNode name = child(r_.f.name);
      return type_is(name, "identifier") ? text(name) : std::string();
    }
    if (type_is(parent, "assignment_expression") && same(child(r_.f.right), n)) {
      TSNode left = child(r_.f.left);
      if (type_is(left, "identifier")) return text(left);
      if (type_is(left, "member_expression")) return text(ts_node_child_by_field_id(left, r_.f.property));
      return {};
    }
    if (type_is(parent, "pair") && same(child(r_.f.value), n)) {
      TSNode key = child(r_.f.key);
      return type_is(key, "property_identifier") ? text(key) : std::string();
    }
    if ((type_is(parent, "field_definition") || type_is(parent, "public_field_definition")) &&
        same(child(r_.f.value), n)) {
      TSNode name = child(r_.f.name);
      if (is_null(name)) name = child(r_.f.property);
      return text(name);
    }
    return {};
  }

  bool has_wildcard_child(TSNode n) const {
    const uint32_t count = ts_node_named_child_count(n);
    for (uint32_t i = 0; i < count; ++i) {
      TSNode c = ts_node_named_child(n, i);
      if (r_.is_wildcard(ts_node_symbol(c))) return true;
      // An ES namespace import sits inside the import clause.
      if (type_is(c, "import_clause") && has_wildcard_child(c)) return true;
    }
    return false;
  }

  bool has_wildcard_below(TSNode n) const {
    TSTreeCursor c = ts_tree_cursor_new(n);  // never climbs above n
    bool found = false;
    if (ts_tree_cursor_goto_first_child(&c)) {
      for (;;) {
        if (type_is(ts_tree_cursor_current_node(&c), "use_wildcard")) {
          found = true;
          break;
        }
        if (ts_tree_cursor_goto_first_child(&c)) continue;
        bool next = false;
        while (!(next = ts_tree_cursor_goto_next_sibling(&c)))
          if (!ts_tree_cursor_goto_parent(&c)) break;
        if (!next) break;
      }
    }
    ts_tree_cursor_delete(&c);
    return found;
  }

  static bool go_dot_import(TSNode spec, TSFieldId name_field) {
    return type_is(ts_node_child_by_field_id(spec, name_field), "dot");
  }

  // A grouped declaration is reported whole and then spec by spec; a single
  // `import "x"` is one statement and is reported once.
  void go_imports(TSNode decl) {
    std::vector<TSNode> specs;
    bool grouped = false;
    const uint32_t count = ts_node_named_child_count(decl);
    for (uint32_t i = 0; i < count; ++i) {
      TSNode c = ts_node_named_child(decl, i);
      if (type_is(c, "import_spec")) specs.push_back(c);
      if (type_is(c, "import_spec_list")) {
        grouped = true;
        const uint32_t k = ts_node_named_child_count(c);
        for (uint32_t j = 0; j < k; ++j)
          if (TSNode s = ts_node_named_child(c, j); type_is(s, "import_spec")) specs.push_back(s);
      }
    }
    bool any_dot = false;
    for (TSNode s : specs) any_dot = any_dot || go_dot_import(s, r_.f.name);
    add_import(decl, any_dot);
    if (grouped)
      for (TSNode s : specs) add_import(s, go_dot_import(s, r_.f.name));
  }

  void add_import(TSNode n, bool wildcard) { out_.imports.push_back(Import{text(n), wildcard}); }

  const Rules& r_;
  const std::string& src_;
  TSNode root_;
  bool structure_, imports_;
  bool enter_all_;  // ignore the descent tables (to check them against a full walk)
  TSNode skip_{};
  Extraction out_;
};

}  // namespace

void check_language(std::string_view language) {
  if (!grammar(language)) throw core::ValueError("no grammar for language '" + std::string(language) + "'");
}

Extraction process_tree(const core::ts::Tree& tree, const ProcessConfig& config, bool enter_all) {
  check_language(config.language);
  if (tree.language() != config.language)
    throw core::ValueError("tree was parsed as '" + tree.language() + "', config asks for '" + config.language +
                           "'");
  const Rules* rules = rules_for(config.language);
  if (!rules || (!config.structure && !config.imports)) return {};
  return Walker(*rules, tree, config, enter_all).run();
}

Extraction process_tree(const core::ts::Tree& tree, const ProcessConfig& config) {
  return process_tree(tree, config, false);
}

Extraction process(std::string text, const ProcessConfig& config) {
  check_language(config.language);
  const Rules* rules = rules_for(config.language);
  if (!rules || (!config.structure && !config.imports)) return {};
  const core::ts::TreePtr tree = parse(config.language, std::move(text));
  return Walker(*rules, *tree, config, false).run();
}

}  // namespace langpack
