// Typed view of the language tables for C++ readers (the analyzer's walks).
//
// Built once, on the first call of tables(), from the same plain values that
// the Python module `languages` exposes (languages/data.h), then read-only:
// any thread may read it without a lock, and no lookup touches Python or
// parses anything.
//
//   const languages::Tables& t = languages::tables();
//   if (t.assignment_node_types.contains(ts_node_type(n))) ...
//   if (const auto* row = t.mention_config.find(lang)) ... row->read_leaf ...
//
// Names: each table is the member named after it in lower case, without the
// leading underscore (_RHS_KIND -> rhs_kind); row keys keep their names, and
// the two that are C++ keywords take a trailing underscore (for_, catch_).
//
// Kinds:
// - a set or an ordered list of names is `Names`: contains() is a hash
//   lookup by string_view; items() keeps the written order, which is the
//   significant order for the lists (_ASSIGN_TARGET_FIELDS ...);
// - a map keyed by node type or suffix is `NameMap<V>`, with find() by
//   string_view and entries() in the stored key order;
// - a map keyed by language is `LangMap<V>`: find(Lang) is an array index,
//   find(name) takes a language name; keys() in the stored key order. Keys
//   that hold one shared row (MENTION_CONFIG "typescript"/"tsx" ->
//   "javascript", ...) point at the very same row object;
// - a set of languages is `LangSet`;
// - pairs and fixed-shape rows are small structs; a grammar shape that is
//   "none" in the table is an empty std::optional.
// Optional row keys that a row does not have read as empty (an empty Names
// or NameMap, or nullopt), as the readers treat a missing key.
//
// PARAM_DEFAULT_NODES: a nullopt field (the C# "parameter" row) means the
// default has no field: it is the first named child after the "=" token.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/regex.h"
#include "languages/data.h"

namespace languages {

// The analyzable languages, in the order of their names' list.
enum class Lang : std::uint8_t { python, javascript, typescript, tsx, go, rust, java, c, cpp, ruby, csharp };
inline constexpr std::size_t kLangCount = 11;

// "python" -> Lang::python ...; nullopt for any other text.
std::optional<Lang> lang_from_name(std::string_view name);
std::string_view lang_name(Lang lang);
inline std::size_t lang_index(Lang lang) { return static_cast<std::size_t>(lang); }

struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

class Names {
 public:
  Names() = default;
  explicit Names(std::vector<std::string> items);
  bool contains(std::string_view name) const { return index_.find(name) != index_.end(); }
  const std::vector<std::string>& items() const { return items_; }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::vector<std::string> items_;
  std::unordered_set<std::string, NameHash, std::equal_to<>> index_;
};

template <class V>
class NameMap {
 public:
  void add(std::string key, V value) {
    index_.emplace(key, entries_.size());
    entries_.emplace_back(std::move(key), std::move(value));
  }
  // The value under `key`, nullptr when there is none.
  const V* find(std::string_view key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  bool contains(std::string_view key) const { return index_.find(key) != index_.end(); }
  const std::vector<std::pair<std::string, V>>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<std::pair<std::string, V>> entries_;
  std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> index_;
};

template <class V>
class LangMap {
 public:
  void add(Lang lang, std::shared_ptr<const V> row) {
    by_lang_[lang_index(lang)] = row.get();
    keys_.push_back(lang);
    rows_.push_back(std::move(row));
  }
  // The row of a language, nullptr when it has none.
  const V* find(Lang lang) const { return by_lang_[lang_index(lang)]; }
  const V* find(std::string_view language) const {
    auto l = lang_from_name(language);
    return l ? find(*l) : nullptr;
  }
  bool contains(Lang lang) const { return find(lang) != nullptr; }
  const std::vector<Lang>& keys() const { return keys_; }
  std::size_t size() const { return keys_.size(); }

 private:
  std::array<const V*, kLangCount> by_lang_{};
  std::vector<Lang> keys_;
  std::vector<std::shared_ptr<const V>> rows_;
};

class LangSet {
 public:
  void add(Lang lang) {
    if (!has_[lang_index(lang)]) items_.push_back(lang);
    has_[lang_index(lang)] = true;
  }
  bool contains(Lang lang) const { return has_[lang_index(lang)]; }
  bool contains(std::string_view language) const {
    auto l = lang_from_name(language);
    return l && contains(*l);
  }
  const std::vector<Lang>& items() const { return items_; }
  std::size_t size() const { return items_.size(); }

 private:
  std::array<bool, kLangCount> has_{};
  std::vector<Lang> items_;
};

using OptName = std::optional<std::string>;

// One MENTION_CONFIG row.
struct MentionRow {
  Names read_leaf;
  OptName member;
  OptName member_object_field;
  std::string call;
  std::string call_callee_field;
  Names fn;
  Names klass;
  OptName klass_body_field;
  Names skip_subtree;
  Names fn_type_nodes;
  Names imports;
  Names assign;
  std::string assign_target_field;
  OptName declarator;
  OptName declarator_target_field;
  Names for_;
  OptName for_target_field;
  Names store_patterns;
  Names param_containers;
  Names param_fields;
  Names bind_leaf_extra;
  NameMap<std::string> catch_;
  NameMap<std::string> bind_stmt;
  Names store_reset;
  OptName shorthand_read;
  Names receiver_skip;
  // Pattern text and its compiled form; both empty when the row has none.
  OptName member_strip_re_text;
  std::optional<core::Regex> member_strip_re;
};

struct SelfMemberRow {
  std::string member;
  std::string object_field;
  std::string field_field;
  Names self_names;
};

struct CallImportRow {
  std::string call;
  std::string callee_field;
  Names names;
};

// One IMPORT_CONFIG row: the strategy and its parameters. Parameters that
// the strategy does not take stay empty.
struct ImportRow {
  std::string strategy;  // "python", "quoted", "path" or "rust_use"
  // "quoted"
  std::string pattern;
  std::optional<core::Regex> pattern_re;
  bool all = false;
  // "path"
  std::vector<std::string> prefixes;
  std::string suffix;
  bool alias_eq = false;
  // The binding parser ("python", "js", "rust"); nullopt when the row has none.
  OptName bindings;
};

struct BaseTextField {
  std::string field;
  std::string keyword;
};

struct MixinShape {
  std::string body_field;
  std::string call;
  std::string callee_field;
  std::string arguments_field;
  Names methods;
};

struct ReceiverMethod {
  std::string method_node;
  std::string receiver_field;
};

struct EmbedShape {
  std::string node_type;
  OptName name_field;
  OptName type_field;
};

struct Tables {
  explicit Tables(const Source& src);

  NameMap<Lang> extension_to_language;
  LangMap<std::string> call_node_types;
  LangMap<Names> constructor_call_node_types;
  Names argument_container_types;
  Names call_body_container_types;
  LangSet implicit_this_langs;
  LangSet shared_namespace_langs;
  LangMap<NameMap<OptName>> param_default_nodes;
  LangMap<std::string> kwarg_separators;
  Names callee_opaque_types;
  Names default_skip_dirs;
  Names assignment_node_types;
  Names augmented_assign_node_types;
  Names functionish_rhs;
  NameMap<std::string> rhs_kind;
  Names rhs_unwrap_types;
  Names rhs_first_child_types;
  Names assign_target_fields;
  Names assign_value_fields;
  Names unpack_target_types;
  Names unpack_leaf_types;
  NameMap<std::string> unpack_value_field;
  Names flow_full_node_types;
  Names flow_header_node_types;
  Names js_fn_types;
  Names js_class_types;
  Names js_pattern_types;
  LangMap<MentionRow> mention_config;
  LangSet require_langs;
  LangMap<std::string> statement_import_nodes;
  LangMap<CallImportRow> call_import_config;
  Names comment_node_types;
  Names base_named_children_fields;
  std::vector<BaseTextField> base_text_fields;
  Names base_clause_child_types;
  Names base_clause_keywords;
  Names base_list_split_child_types;
  Names base_list_split_tokens;
  std::vector<MixinShape> base_mixin_shapes;
  Names field_node_substrings;
  Names field_node_exact;
  LangMap<NameMap<std::string>> synth_type_nodes;
  NameMap<std::string> go_type_kinds;
  LangMap<std::string> record_type_nodes;
  LangMap<NameMap<std::string>> macro_nodes;
  LangMap<std::string> type_alias_nodes;
  LangMap<ReceiverMethod> receiver_method_nodes;
  std::vector<EmbedShape> go_embed_shapes;
  LangMap<Names> synth_fn_nodes;
  LangMap<std::string> synth_ctor_nodes;
  Names namespace_decl_types;
  NameMap<std::string> cpp_type_kinds;
  Names cpp_transparent_wrappers;
  LangMap<SelfMemberRow> self_member_config;
  core::Regex cpp_only_re;
  LangMap<ImportRow> import_config;
};

// The tables, built on first use.
const Tables& tables();

}  // namespace languages
