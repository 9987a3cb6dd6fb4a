#include "pinmark/cascade.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/errors.h"
#include "core/text.h"
#include "pinmark/patterns.h"
#include "pinmark/records.h"
#include "pinmark/selector_tokens.h"

namespace pinmark {

using core::Json;

namespace {

bool is_combinator_or_star(std::string_view tok) { return tok == ">" || tok == "+" || tok == "~" || tok == "*"; }

template <typename Tokens>
Specificity specificity_of(const Tokens& tokens) {
  Specificity s;
  for (const auto& t : tokens) {
    const std::string_view tok(t);
    if (tok.starts_with("#")) ++s.ids;
    else if (tok.starts_with("::")) ++s.tags;
    else if (tok.starts_with(":") || tok.starts_with(".") || tok.starts_with("[")) ++s.classes;
    else if (is_combinator_or_star(tok)) continue;
    else ++s.tags;
  }
  return s;
}

std::vector<std::string_view> tokens_of(std::string_view text) {
  std::vector<std::string_view> out;
  for_each_selector_token(text, [&](std::string_view tok) { out.push_back(tok); });
  return out;
}

// What the cascade reads of one element, with the attribute names hashed
// when there are many.
struct ElementView {
  const Json* id = nullptr;       // the `id` value, nullptr when absent
  const Json* classes = nullptr;  // an array, nullptr when absent
  const Json* tag = nullptr;
  const Json* attrs = nullptr;    // an object, nullptr when absent
  std::unordered_set<std::string_view> attr_names;

  explicit ElementView(const Json& el) {
    id = record_field(el, "id");
    classes = record_field(el, "classes");
    if (classes && classes->is_null()) classes = nullptr;
    if (classes && !classes->is_array()) throw core::TypeError("an element's classes must be a list");
    tag = record_field(el, "tag");
    attrs = record_field(el, "attrs");
    if (attrs && attrs->is_null()) attrs = nullptr;
    if (attrs && !attrs->is_object()) throw core::TypeError("an element's attrs must be a dict");
    if (attrs && attrs->size() > 16)
      for (const auto& kv : attrs->items()) attr_names.insert(kv.key());
  }

  bool has_attr(std::string_view name) const {
    if (!attrs) return false;
    if (!attr_names.empty()) return attr_names.contains(name);
    for (const auto& kv : attrs->items())
      if (kv.key() == name) return true;
    return false;
  }
  bool has_class(std::string_view name) const {
    if (!classes) return false;
    for (const auto& c : *classes)
      if (c.is_string() && c.get_ref<const std::string&>() == name) return true;
    return false;
  }
  static bool equals(const Json* v, std::string_view s) {
    return v && v->is_string() && v->get_ref<const std::string&>() == s;
  }
  // An id or at least one class: the elements the cascade gives winners.
  bool qualifies() const { return (id && truthy(*id)) || (classes && !classes->empty()); }
};

bool token_passes(std::string_view tok, const ElementView& el) {
  if (is_combinator_or_star(tok)) return true;
  if (tok.starts_with("#")) return ElementView::equals(el.id, tok.substr(1));
  if (tok.starts_with(".")) return el.has_class(tok.substr(1));
  if (tok.starts_with("[")) {
    const std::string_view name = attr_test_name(tok);
    return name.empty() || el.has_attr(name);
  }
  if (tok.starts_with(":")) return false;
  return ElementView::equals(el.tag, tok);
}

bool subject_matches(const std::vector<std::string>& subject, const ElementView& el) {
  for (const std::string& tok : subject)
    if (!token_passes(tok, el)) return false;
  return true;
}

// A rule that can win, numbered in the run's order.
struct NumberedRule {
  std::string uid;
  const Json* declarations;
  std::vector<CascadeGroup> groups;
};

// One competing group: (rule order, group index), the natural visiting order.
struct Candidate {
  std::uint32_t rule, group;
  auto operator<=>(const Candidate&) const = default;
};

// Competing groups by the first handle their subject demands, so an element
// only meets the groups that could match it. Groups whose subject demands no
// handle (only attribute tests without a name) meet every element.
struct GroupIndex {
  std::unordered_map<std::string_view, std::vector<Candidate>> by_id, by_class, by_tag, by_attr;
  std::vector<Candidate> everyone;

  void add(const CascadeGroup& g, Candidate c) {
    for (const std::string& t : g.subject) {
      const std::string_view tok(t);
      if (is_combinator_or_star(tok)) continue;
      if (tok.starts_with("#")) return by_id[tok.substr(1)].push_back(c);
      if (tok.starts_with(".")) return by_class[tok.substr(1)].push_back(c);
      if (tok.starts_with("[")) {
        const std::string_view name = attr_test_name(tok);
        if (name.empty()) continue;
        return by_attr[name].push_back(c);
      }
      return by_tag[tok].push_back(c);
    }
    everyone.push_back(c);
  }

  static void take(const std::unordered_map<std::string_view, std::vector<Candidate>>& index, std::string_view key,
                   std::vector<Candidate>& out) {
    const auto it = index.find(key);
    if (it != index.end()) out.insert(out.end(), it->second.begin(), it->second.end());
  }

  // Every group that could match the element, in visiting order, once each.
  void candidates(const ElementView& el, std::vector<Candidate>& out) const {
    out.assign(everyone.begin(), everyone.end());
    if (el.id && el.id->is_string()) take(by_id, el.id->get_ref<const std::string&>(), out);
    if (el.classes)
      for (const auto& c : *el.classes)
        if (c.is_string()) take(by_class, c.get_ref<const std::string&>(), out);
    if (el.tag && el.tag->is_string()) take(by_tag, el.tag->get_ref<const std::string&>(), out);
    if (el.attrs)
      for (const auto& kv : el.attrs->items()) take(by_attr, kv.key(), out);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
  }
};

struct Winner {
  Specificity spec;
  std::uint32_t order;
  const std::string* property;
  const std::string* uid;
  const Json* value;
};

}  // namespace

Specificity _specificity(const std::vector<std::string>& tokens) { return specificity_of(tokens); }
Specificity _specificity(const std::vector<std::string_view>& tokens) { return specificity_of(tokens); }

std::vector<CascadeGroup> _cascade_groups(std::string_view selector) {
  std::vector<CascadeGroup> out;
  for (std::string_view raw : core::text::split(selector, ",")) {
    const std::string_view piece = core::text::strip(raw);
    if (piece.empty()) continue;
    std::vector<std::string_view> compounds;
    for (std::string_view part : pattern(Pattern::COMBINATOR).split(piece))
      if (!part.empty()) compounds.push_back(part);
    if (compounds.empty()) continue;
    CascadeGroup g;
    for (std::string_view tok : tokens_of(compounds.back())) g.subject.emplace_back(tok);
    g.spec = specificity_of(tokens_of(piece));
    g.has_context = compounds.size() > 1;
    g.universal = true;
    for (const std::string& tok : g.subject) {
      if (tok.starts_with(":")) g.has_state = true;
      if (!is_combinator_or_star(tok)) g.universal = false;
    }
    out.push_back(std::move(g));
  }
  return out;
}

bool _matches(const std::vector<std::string>& subject, const Json& element) {
  if (!element.is_object()) throw core::TypeError("an element must be a dict");
  return subject_matches(subject, ElementView(element));
}

void compute_cascades(Json& files) {
  if (!files.is_object()) throw core::TypeError("files must be a dict");
  // Number the rules outside at-rules, cutting each selector once.
  std::vector<NumberedRule> rules;
  for (const auto& [key, record] : files.items()) {
    for (const Json& rule : record_list(record, "rules")) {
      if (!rule.is_object()) throw core::TypeError("a rule must be a dict");
      if (const Json* ctx = record_field(rule, "at_context"); ctx && truthy(*ctx)) continue;
      const Json& selector = need_field(rule, "selector");
      if (!selector.is_string()) throw core::TypeError("a rule's selector must be a str");
      const Json& declarations = need_field(rule, "declarations");
      if (!declarations.is_object()) throw core::TypeError("a rule's declarations must be a dict");
      rules.push_back({site_uid("css", key, need_field(rule, "start_line")), &declarations,
                       _cascade_groups(selector.get_ref<const std::string&>())});
    }
  }
  GroupIndex index;
  for (std::size_t r = 0; r < rules.size(); ++r)
    for (std::size_t g = 0; g < rules[r].groups.size(); ++g) {
      const CascadeGroup& group = rules[r].groups[g];
      if (group.has_state || group.has_context || group.universal) continue;
      index.add(group, {static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(g)});
    }

  std::vector<Candidate> cands;
  std::vector<Winner> table;
  std::unordered_map<std::string_view, std::size_t> slot;
  for (auto& entry : files.items()) {
    Json& record = entry.value();
    if (!record.is_object()) throw core::TypeError("a file record must be a dict");
    const auto list = record.find("elements");
    if (list == record.end() || list->is_null()) continue;
    if (!list->is_array()) throw core::TypeError("a record's elements must be a list");
    for (Json& el : *list) {
      if (!el.is_object()) throw core::TypeError("an element must be a dict");
      el.erase("effective");
      const ElementView view(el);
      if (!view.qualifies()) continue;
      index.candidates(view, cands);
      table.clear();
      slot.clear();
      for (std::size_t i = 0; i < cands.size();) {
        // The rule competes with its best matching group.
        const std::uint32_t r = cands[i].rule;
        bool found = false;
        Specificity best;
        for (; i < cands.size() && cands[i].rule == r; ++i) {
          const CascadeGroup& g = rules[r].groups[cands[i].group];
          if ((!found || g.spec > best) && subject_matches(g.subject, view)) {
            best = g.spec;
            found = true;
          }
        }
        if (!found) continue;
        const NumberedRule& rule = rules[r];
        for (const auto& decl : rule.declarations->items()) {
          const std::string& prop = decl.key();
          const auto [it, fresh] = slot.try_emplace(prop, table.size());
          if (fresh) {
            table.push_back({best, r, &prop, &rule.uid, &decl.value()});
            continue;
          }
          Winner& w = table[it->second];
          // Specificity first, then the later rule.
          if (std::tie(best, r) > std::tie(w.spec, w.order)) w = {best, r, w.property, &rule.uid, &decl.value()};
        }
      }
      if (table.empty()) continue;
      Json effective = Json::object();
      auto& items = effective.get_ref<Json::object_t&>();
      items.reserve(table.size());
      for (const Winner& w : table) {
        Json site = Json::object();
        auto& pair = site.get_ref<Json::object_t&>();
        pair.Container::emplace_back("uid", Json(*w.uid));
        pair.Container::emplace_back("value", *w.value);
        items.Container::emplace_back(*w.property, std::move(site));
      }
      el.get_ref<Json::object_t&>().Container::emplace_back("effective", std::move(effective));
    }
  }
}

Json group_to_json(const CascadeGroup& group) {
  Json g = Json::object();
  g["subject"] = group.subject;
  g["spec"] = core::make_tuple(Json::array({group.spec.ids, group.spec.classes, group.spec.tags}));
  g["has_state"] = group.has_state;
  g["has_context"] = group.has_context;
  g["universal"] = group.universal;
  return g;
}

std::string site_uid(std::string_view prefix, std::string_view file_key, const Json& line) {
  std::string uid(prefix);
  uid += "::";
  uid += file_key;
  uid += ':';
  uid += line_text(line);
  return uid;
}

}  // namespace pinmark
