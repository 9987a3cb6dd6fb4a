/*
 * Converts the plain Json tables of a Source into the typed Tables object and checks their shape
 * along the way. Tables' constructor names each table once and hands it to small converters, which
 * nest: lang_map or name_map walks the keys, a row converter reads one row, and str, opt_str and
 * names read the leaves. Every converter carries a dotted path, so a shape error raised through
 * bad() tells which table and row broke. The strings are copied out of the Json, and keys listed
 * in Source::shared end up pointing at one row object. tables() runs the whole conversion on its
 * first call and returns the same object afterwards.
 */
#include "languages/tables.h"

#include "core/errors.h"

namespace languages {

namespace {

using core::Json;

// The position of a name is the numeric value of its Lang, so this order must match the enum: "go"
// sits at index 4 and Lang::go is 4. A new language needs the enum, kLangCount and this list
// changed together; a name left out at the end would become an empty string_view and still
// compile.
constexpr std::array<std::string_view, kLangCount> kLangNames = {
    "python", "javascript", "typescript", "tsx", "go", "rust", "java", "c", "cpp", "ruby", "csharp"};

// The data is fixed at build time, so a shape mismatch is a programming
// error in languages/data.cpp.
[[noreturn]] void bad(const std::string& where, const char* what) {
  // With where "MENTION_CONFIG.go.call" the text reads "language table MENTION_CONFIG.go.call:
  // expected a string".
  throw core::RuntimeError("language table " + where + ": " + what);
}

// Returns a reference into v, not a copy, so it is valid just as long as v is; callers that keep
// the text copy it into their own string.
const std::string& str(const Json& v, const std::string& where) {
  if (!v.is_string()) bad(where, "expected a string");
  return v.get_ref<const std::string&>();
}

// Null is the one non-string value accepted; a number or a map still fails in str().
OptName opt_str(const Json& v, const std::string& where) {
  if (v.is_null()) return std::nullopt;
  return str(v, where);
}

// Takes a set or a list alike and keeps the stored order of the items, which matters for tables
// whose order is significant. An empty container gives an empty Names; one non-string item rejects
// the whole table.
Names names(const Json& v, const std::string& where) {
  if (!core::is_set(v) && !core::is_tuple(v)) bad(where, "expected a set or list");
  std::vector<std::string> out;
  for (const auto& x : core::tagged_items(v)) out.push_back(str(x, where));
  return Names(std::move(out));
}

// Stricter than names(): a set is refused, because callers read the result by position (pair[0],
// shape[4]) or rely on its order.
const Json& items(const Json& v, const std::string& where) {
  if (!core::is_tuple(v)) bad(where, "expected a list");
  return core::tagged_items(v);
}

// Tagged sets and tuples are turned away explicitly, so that neither can be walked as if its
// tagging were ordinary keys.
const Json& object(const Json& v, const std::string& where) {
  if (!v.is_object() || core::is_set(v) || core::is_tuple(v)) bad(where, "expected a map");
  return v;
}

Lang lang(const std::string& name, const std::string& where) {
  auto l = lang_from_name(name);
  if (!l) bad(where, "unknown language");
  return *l;
}

// Goes through names() first, so a set or a list works. A language listed twice is kept once,
// since LangSet::add skips one it already has.
LangSet lang_set(const Json& v, const std::string& where) {
  LangSet out;
  for (const auto& n : names(v, where)) out.add(lang(n, where));
  return out;
}

// Calls conv(value, path) for each entry, with the key appended to the path, so nested maps report
// their full position. The value type V must be named by the caller, as it cannot be deduced from
// conv.
template <class V, class F>
NameMap<V> name_map(const Json& v, const std::string& where, F&& conv) {
  NameMap<V> out;
  for (const auto& kv : object(v, where).items()) out.add(kv.key(), conv(kv.value(), where + "." + kv.key()));
  return out;
}

NameMap<std::string> str_map(const Json& v, const std::string& where) {
  return name_map<std::string>(v, where, [](const Json& x, const std::string& w) { return str(x, w); });
}

// A map keyed by language; keys whose row is shared (same table, one key)
// get the very row object of the key they share.
template <class V, class F>
LangMap<V> lang_map(const Source& src, const char* table, F&& conv) {
  // Rows already built, by key, are remembered in made. For a shared row such as "typescript" with
  // same_as "javascript", the loop finds "javascript" in made and reuses its pointer without
  // calling conv. This needs the source key to come earlier in the stored order; otherwise the key
  // gets a separate row converted from its own equal copy. Shares that cross tables or go deeper
  // than one key are not matched here.
  LangMap<V> out;
  const Json& v = object(src.table(table).value, table);
  std::unordered_map<std::string, std::shared_ptr<const V>> made;
  for (const auto& kv : v.items()) {
    const std::string where = std::string(table) + "." + kv.key();
    std::shared_ptr<const V> row;
    for (const auto& s : src.shared)
      if (s.row.table == table && s.row.keys.size() == 1 && s.row.keys[0] == kv.key() &&
          s.same_as.table == table && s.same_as.keys.size() == 1 && made.count(s.same_as.keys[0]))
        row = made.at(s.same_as.keys[0]);
    if (!row) row = std::make_shared<const V>(conv(kv.value(), where));
    // Must come before the next line, which moves row away. Reused rows are recorded too, so a
    // later key may share with a key that is itself shared.
    made[kv.key()] = row;
    out.add(lang(kv.key(), where), std::move(row));
  }
  return out;
}

// nullptr means the key is absent. A key that is present with a null value gives a valid pointer
// to that null, and the row converters depend on the difference.
const Json* key(const Json& row, const char* k) {
  auto it = row.find(k);
  return it == row.end() ? nullptr : &*it;
}

// Demands the key, not a value: a null passes. Hence opt_str(need(...)) means the row must spell
// the key out but may set it to null.
const Json& need(const Json& row, const char* k, const std::string& where) {
  const Json* v = key(row, k);
  if (!v) bad(where, (std::string("missing key ") + k).c_str());
  return *v;
}

// Keys read with need() must be in every row, so forgetting one stops the load. Those read with
// key() may be left out and then keep the member's default, an empty Names or NameMap, or nullopt.
MentionRow mention_row(const Json& v, const std::string& w) {
  const Json& r = object(v, w);
  MentionRow m;
  m.read_leaf = names(need(r, "read_leaf", w), w + ".read_leaf");
  m.member = opt_str(need(r, "member", w), w + ".member");
  m.member_object_field = opt_str(need(r, "member_object_field", w), w + ".member_object_field");
  m.call = str(need(r, "call", w), w + ".call");
  m.call_callee_field = str(need(r, "call_callee_field", w), w + ".call_callee_field");
  m.fn = names(need(r, "fn", w), w + ".fn");
  m.klass = names(need(r, "klass", w), w + ".klass");
  // Absent and null end the same way here, as nullopt.
  if (auto* x = key(r, "klass_body_field")) m.klass_body_field = opt_str(*x, w + ".klass_body_field");
  if (auto* x = key(r, "skip_subtree")) m.skip_subtree = names(*x, w + ".skip_subtree");
  if (auto* x = key(r, "fn_type_nodes")) m.fn_type_nodes = names(*x, w + ".fn_type_nodes");
  m.imports = names(need(r, "imports", w), w + ".imports");
  m.assign = names(need(r, "assign", w), w + ".assign");
  m.assign_target_field = str(need(r, "assign_target_field", w), w + ".assign_target_field");
  m.declarator = opt_str(need(r, "declarator", w), w + ".declarator");
  m.declarator_target_field = opt_str(need(r, "declarator_target_field", w), w + ".declarator_target_field");
  m.for_ = names(need(r, "for", w), w + ".for");
  m.for_target_field = opt_str(need(r, "for_target_field", w), w + ".for_target_field");
  m.store_patterns = names(need(r, "store_patterns", w), w + ".store_patterns");
  m.param_containers = names(need(r, "param_containers", w), w + ".param_containers");
  if (auto* x = key(r, "param_fields")) m.param_fields = names(*x, w + ".param_fields");
  if (auto* x = key(r, "bind_leaf_extra")) m.bind_leaf_extra = names(*x, w + ".bind_leaf_extra");
  if (auto* x = key(r, "catch")) m.catch_ = str_map(*x, w + ".catch");
  if (auto* x = key(r, "bind_stmt")) m.bind_stmt = str_map(*x, w + ".bind_stmt");
  m.store_reset = names(need(r, "store_reset", w), w + ".store_reset");
  m.shorthand_read = opt_str(need(r, "shorthand_read", w), w + ".shorthand_read");
  m.receiver_skip = names(need(r, "receiver_skip", w), w + ".receiver_skip");
  // Text and compiled form are set together, so testing either one is enough. The pattern is
  // compiled from its text alone, without flags, and a null value is an error because str() reads
  // it.
  if (auto* x = key(r, "member_strip_re")) {
    m.member_strip_re_text = str(*x, w + ".member_strip_re");
    m.member_strip_re.emplace(*m.member_strip_re_text);
  }
  return m;
}

// The braces fill SelfMemberRow by position. Its first three fields are all strings, so reordering
// them in the struct without reordering this list would still compile and silently swap values.
SelfMemberRow self_member_row(const Json& v, const std::string& w) {
  const Json& r = object(v, w);
  return {str(need(r, "member", w), w), str(need(r, "object_field", w), w), str(need(r, "field_field", w), w),
          names(need(r, "self_names", w), w)};
}

// Filled by position as well: call, callee_field, names must stay in the struct's order.
CallImportRow call_import_row(const Json& v, const std::string& w) {
  const Json& r = object(v, w);
  return {str(need(r, "call", w), w), str(need(r, "callee_field", w), w), names(need(r, "names", w), w)};
}

// targets is a pair of strategy name and parameters, and the strategy decides how the second part
// is read. For "python" and "rust_use" the second part must exist to make the pair but its content
// is not looked at.
ImportRow import_row(const Json& v, const std::string& w) {
  const Json& r = object(v, w);
  const Json& targets = items(need(r, "targets", w), w + ".targets");
  if (targets.size() != 2) bad(w, "targets must be a pair");
  ImportRow row;
  row.strategy = str(targets[0], w + ".targets");
  const Json& params = targets[1];
  // Both pattern and all are required; the pattern is compiled once here, so readers can use
  // pattern_re directly.
  if (row.strategy == "quoted") {
    const Json& p = object(params, w);
    row.pattern = str(need(p, "pattern", w), w + ".pattern");
    row.pattern_re.emplace(row.pattern);
    row.all = need(p, "all", w).get<bool>();
  } else if (row.strategy == "path") {
    const Json& p = object(params, w);
    // Prefixes keep their stored order.
    for (const auto& s : names(need(p, "prefixes", w), w + ".prefixes")) row.prefixes.push_back(s);
    row.suffix = str(need(p, "suffix", w), w + ".suffix");
    // Optional; a row without it keeps false.
    if (auto* x = key(p, "alias_eq")) row.alias_eq = x->get<bool>();
  } else if (row.strategy != "python" && row.strategy != "rust_use") {
    // A new strategy has to be added to this chain, or its rows stop the load here.
    bad(w, "unknown import strategy");
  }
  if (auto* x = key(r, "bindings")) row.bindings = opt_str(*x, w + ".bindings");
  return row;
}

// Rejects a table that holds plain text but was not declared as a pattern, since its flags would
// be -1 and meaningless to core::Regex.
std::string pattern_text(const Source& src, const char* name) {
  const TableDef& t = src.table(name);
  if (!t.is_pattern()) bad(name, "expected a pattern");
  return str(t.value, name);
}

}  // namespace

// Exact, case-sensitive match by a scan of the name list; the index found is the enum value, so
// "tsx" at index 3 becomes Lang::tsx.
std::optional<Lang> lang_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kLangCount; ++i)
    if (kLangNames[i] == name) return static_cast<Lang>(i);
  return std::nullopt;
}

// The view points at a string literal, so it stays valid for the whole run.
std::string_view lang_name(Lang lang) { return kLangNames[lang_index(lang)]; }

// The index is filled from items_, because the parameter has been moved from by then. It holds its
// own copies of the strings. A repeated name stays twice in items_, and so in size(), but once in
// the index.
Names::Names(std::vector<std::string> items) : items_(std::move(items)) {
  index_.reserve(items_.size());
  for (const auto& s : items_) index_.insert(s);
}

// The pattern is compiled with the flags stored beside its text, unlike the patterns inside rows.
// Any converter that throws abandons the whole object, so a partly filled Tables is never seen.
Tables::Tables(const Source& src)
    : cpp_only_re(pattern_text(src, "_CPP_ONLY_RE"), src.table("_CPP_ONLY_RE").pattern_flags) {
  // The explicit reference return type matters: a plain lambda would return a copy of the Json,
  // and the loops below that iterate over items(value(...)) would then walk a destroyed temporary.
  auto value = [&](const char* name) -> const Json& { return src.table(name).value; };
  auto set = [&](const char* name) { return names(value(name), name); };
  auto as_str = [](const Json& x, const std::string& w) { return str(x, w); };
  auto as_names = [](const Json& x, const std::string& w) { return names(x, w); };
  auto as_str_map = [](const Json& x, const std::string& w) { return str_map(x, w); };

  // The stored value is a language name, turned into a Lang here, so a misspelt one fails at load
  // rather than at lookup.
  extension_to_language = name_map<Lang>(value("EXTENSION_TO_LANGUAGE"), "EXTENSION_TO_LANGUAGE",
                                         [](const Json& x, const std::string& w) { return lang(str(x, w), w); });
  call_node_types = lang_map<std::string>(src, "CALL_NODE_TYPES", as_str);
  constructor_call_node_types = lang_map<Names>(src, "CONSTRUCTOR_CALL_NODE_TYPES", as_names);
  argument_container_types = set("ARGUMENT_CONTAINER_TYPES");
  call_body_container_types = set("CALL_BODY_CONTAINER_TYPES");
  implicit_this_langs = lang_set(value("IMPLICIT_THIS_LANGS"), "IMPLICIT_THIS_LANGS");
  shared_namespace_langs = lang_set(value("SHARED_NAMESPACE_LANGS"), "SHARED_NAMESPACE_LANGS");
  // In the inner map, find() returns nullptr for a node type that is not listed, but a pointer to
  // an empty optional for one listed with null. Readers must check both levels.
  param_default_nodes = lang_map<NameMap<OptName>>(src, "PARAM_DEFAULT_NODES", [](const Json& x, const std::string& w) {
    return name_map<OptName>(x, w, [](const Json& f, const std::string& fw) { return opt_str(f, fw); });
  });
  kwarg_separators = lang_map<std::string>(src, "KWARG_SEPARATORS", as_str);
  callee_opaque_types = set("CALLEE_OPAQUE_TYPES");
  default_skip_dirs = set("DEFAULT_SKIP_DIRS");
  assignment_node_types = set("ASSIGNMENT_NODE_TYPES");
  augmented_assign_node_types = set("AUGMENTED_ASSIGN_NODE_TYPES");
  functionish_rhs = set("_FUNCTIONISH_RHS");
  rhs_kind = str_map(value("_RHS_KIND"), "_RHS_KIND");
  rhs_unwrap_types = set("_RHS_UNWRAP_TYPES");
  rhs_first_child_types = set("_RHS_FIRST_CHILD_TYPES");
  assign_target_fields = set("_ASSIGN_TARGET_FIELDS");
  assign_value_fields = set("_ASSIGN_VALUE_FIELDS");
  unpack_target_types = set("_UNPACK_TARGET_TYPES");
  unpack_leaf_types = set("_UNPACK_LEAF_TYPES");
  unpack_value_field = str_map(value("_UNPACK_VALUE_FIELD"), "_UNPACK_VALUE_FIELD");
  flow_full_node_types = set("FLOW_FULL_NODE_TYPES");
  flow_header_node_types = set("FLOW_HEADER_NODE_TYPES");
  js_fn_types = set("_JS_FN_TYPES");
  js_class_types = set("_JS_CLASS_TYPES");
  js_pattern_types = set("_JS_PATTERN_TYPES");
  mention_config = lang_map<MentionRow>(src, "MENTION_CONFIG", mention_row);
  require_langs = lang_set(value("_REQUIRE_LANGS"), "_REQUIRE_LANGS");
  statement_import_nodes = lang_map<std::string>(src, "_STATEMENT_IMPORT_NODES", as_str);
  call_import_config = lang_map<CallImportRow>(src, "_CALL_IMPORT_CONFIG", call_import_row);
  comment_node_types = set("COMMENT_NODE_TYPES");
  base_named_children_fields = set("BASE_NAMED_CHILDREN_FIELDS");
  // Each item is a (field, keyword) pair; the vector keeps the stored order.
  for (const auto& p : items(value("BASE_TEXT_FIELDS"), "BASE_TEXT_FIELDS")) {
    const Json& pair = items(p, "BASE_TEXT_FIELDS");
    if (pair.size() != 2) bad("BASE_TEXT_FIELDS", "expected pairs");
    base_text_fields.push_back({str(pair[0], "BASE_TEXT_FIELDS"), str(pair[1], "BASE_TEXT_FIELDS")});
  }
  base_clause_child_types = set("BASE_CLAUSE_CHILD_TYPES");
  base_clause_keywords = set("BASE_CLAUSE_KEYWORDS");
  base_list_split_child_types = set("BASE_LIST_SPLIT_CHILD_TYPES");
  base_list_split_tokens = set("BASE_LIST_SPLIT_TOKENS");
  // Five positions: four strings in the order of MixinShape's fields, then the set or list of
  // method names.
  for (const auto& s : items(value("BASE_MIXIN_SHAPES"), "BASE_MIXIN_SHAPES")) {
    const Json& shape = items(s, "BASE_MIXIN_SHAPES");
    if (shape.size() != 5) bad("BASE_MIXIN_SHAPES", "expected five-part shapes");
    const std::string w = "BASE_MIXIN_SHAPES";
    base_mixin_shapes.push_back(
        {str(shape[0], w), str(shape[1], w), str(shape[2], w), str(shape[3], w), names(shape[4], w)});
  }
  field_node_substrings = set("FIELD_NODE_SUBSTRINGS");
  field_node_exact = set("FIELD_NODE_EXACT");
  synth_type_nodes = lang_map<NameMap<std::string>>(src, "SYNTH_TYPE_NODES", as_str_map);
  go_type_kinds = str_map(value("GO_TYPE_KINDS"), "GO_TYPE_KINDS");
  record_type_nodes = lang_map<std::string>(src, "RECORD_TYPE_NODES", as_str);
  macro_nodes = lang_map<NameMap<std::string>>(src, "MACRO_NODES", as_str_map);
  type_alias_nodes = lang_map<std::string>(src, "TYPE_ALIAS_NODES", as_str);
  receiver_method_nodes =
      lang_map<ReceiverMethod>(src, "RECEIVER_METHOD_NODES", [](const Json& x, const std::string& w) {
        const Json& pair = items(x, w);
        if (pair.size() != 2) bad(w, "expected a pair");
        return ReceiverMethod{str(pair[0], w), str(pair[1], w)};
      });
  // The node type must be a string, while either field name may be null and then reads as nullopt.
  for (const auto& s : items(value("GO_EMBED_SHAPES"), "GO_EMBED_SHAPES")) {
    const Json& shape = items(s, "GO_EMBED_SHAPES");
    if (shape.size() != 3) bad("GO_EMBED_SHAPES", "expected triples");
    const std::string w = "GO_EMBED_SHAPES";
    go_embed_shapes.push_back({str(shape[0], w), opt_str(shape[1], w), opt_str(shape[2], w)});
  }
  synth_fn_nodes = lang_map<Names>(src, "SYNTH_FN_NODES", as_names);
  synth_ctor_nodes = lang_map<std::string>(src, "SYNTH_CTOR_NODES", as_str);
  namespace_decl_types = set("_NAMESPACE_DECL_TYPES");
  cpp_type_kinds = str_map(value("CPP_TYPE_KINDS"), "CPP_TYPE_KINDS");
  cpp_transparent_wrappers = set("CPP_TRANSPARENT_WRAPPERS");
  self_member_config = lang_map<SelfMemberRow>(src, "SELF_MEMBER_CONFIG", self_member_row);
  import_config = lang_map<ImportRow>(src, "IMPORT_CONFIG", import_row);
}

const Tables& tables() {
  // Initialisation of a local static is thread-safe: concurrent first callers wait for one
  // construction. If the constructor throws, the static stays unset and the next call tries again.
  static const Tables t(source());
  return t;
}

}  // namespace languages
