#include "pinmark/cascade.h"

#include <algorithm>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "core/errors.h"
#include "core/text.h"
#include "pinmark/patterns.h"
#include "pinmark/selector_tokens.h"
#include "pinmark/view.h"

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

// The attribute names of an element, hashed when there are many.
class ElementFacts {
 public:
  explicit ElementFacts(const ElementView& el) : el_(el) {
    if (el.attrs.size() > 16)
      for (const auto& [name, value] : el.attrs) names_.insert(name);
  }
  const ElementView& el() const { return el_; }
  bool has_attr(std::string_view name) const {
    if (!names_.empty()) return names_.contains(name);
    for (const auto& [n, v] : el_.attrs)
      if (n == name) return true;
    return false;
  }
  bool has_class(std::string_view name) const {
    for (std::string_view c : el_.classes)
      if (c == name) return true;
    return false;
  }
  // An id or at least one class: the elements the cascade gives winners.
  bool qualifies() const { return el_.id_truthy || !el_.classes.empty(); }

 private:
  const ElementView& el_;
  std::unordered_set<std::string_view> names_;
};

bool token_passes(std::string_view tok, const ElementFacts& el) {
  if (is_combinator_or_star(tok)) return true;
  if (tok.starts_with("#")) return el.el().id && *el.el().id == tok.substr(1);
  if (tok.starts_with(".")) return el.has_class(tok.substr(1));
  if (tok.starts_with("[")) {
    const std::string_view name = attr_test_name(tok);
    return name.empty() || el.has_attr(name);
  }
  if (tok.starts_with(":")) return false;
  return el.el().tag && *el.el().tag == tok;
}

bool subject_matches(const std::vector<std::string>& subject, const ElementFacts& el) {
  for (const std::string& tok : subject)
    if (!token_passes(tok, el)) return false;
  return true;
}

// A rule that can win, numbered in the run's order.
struct NumberedRule {
  std::uint32_t file, rule;
  const RuleView* view;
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
struct Bucket {
  std::vector<Candidate> groups;
  // Every group matches each element that reaches the bucket: its subject
  // tests nothing but the bucket's own handle.
  bool sure = true;
};

struct GroupIndex {
  std::unordered_map<std::string_view, Bucket> by_id, by_class, by_tag, by_attr;
  Bucket everyone;

  void add(const CascadeGroup& g, Candidate c) {
    Bucket* bucket = nullptr;
    std::string_view key;  // the token, or for an attribute test its name
    bool by_name = false;
    bool sure = true;
    for (const std::string& t : g.subject) {
      const std::string_view tok(t);
      if (is_combinator_or_star(tok)) continue;
      if (tok.starts_with("[")) {
        const std::string_view name = attr_test_name(tok);
        if (name.empty()) continue;  // passes on every element
        if (!bucket) {
          bucket = &by_attr[name];
          key = name;
          by_name = true;
        } else if (!by_name || name != key) {
          sure = false;
        }
        continue;
      }
      if (!bucket) {
        bucket = tok.starts_with("#")   ? &by_id[tok.substr(1)]
                 : tok.starts_with(".") ? &by_class[tok.substr(1)]
                                        : &by_tag[tok];
        key = tok;
      } else if (by_name || tok != key) {
        sure = false;
      }
    }
    if (!bucket) bucket = &everyone;
    bucket->groups.push_back(c);
    bucket->sure = bucket->sure && sure;
  }

  static const Bucket* find(const std::unordered_map<std::string_view, Bucket>& index, std::string_view key) {
    const auto it = index.find(key);
    return it == index.end() ? nullptr : &it->second;
  }

  // The buckets the element reaches, each once, in address order.
  void buckets(const ElementView& el, std::vector<const Bucket*>& out) const {
    out.clear();
    auto reach = [&](const Bucket* b) {
      if (b && !b->groups.empty()) out.push_back(b);
    };
    reach(&everyone);
    if (el.id) reach(find(by_id, *el.id));
    for (std::string_view c : el.classes) reach(find(by_class, c));
    if (el.tag) reach(find(by_tag, *el.tag));
    for (const auto& [name, value] : el.attrs) reach(find(by_attr, name));
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
  }

  // Every group of the buckets, in visiting order, once each.
  static void candidates(const std::vector<const Bucket*>& reached, std::vector<Candidate>& out) {
    out.clear();
    for (const Bucket* b : reached) out.insert(out.end(), b->groups.begin(), b->groups.end());
    std::sort(out.begin(), out.end());
  }
};

// Winners by the set of buckets an element reaches, for elements whose
// buckets are all sure: those winners depend on the set alone, so many
// elements that meet the same large set of rules (one class styled in
// every page) share one computation.
struct BucketsHash {
  std::size_t operator()(const std::vector<const Bucket*>& v) const {
    std::size_t h = v.size();
    for (const Bucket* b : v) h = h * 1000003u ^ std::hash<const Bucket*>()(b);
    return h;
  }
};
using WinnerMemo = std::unordered_map<std::vector<const Bucket*>, std::vector<CascadeWinner>, BucketsHash>;

// Below this many candidates an element is cheaper to compute than to remember.
constexpr std::size_t kMemoFrom = 16;

struct Entry {
  Specificity spec;
  std::uint32_t order;
  CascadeWinner winner;
};

}  // namespace

Specificity specificity(const std::vector<std::string>& tokens) { return specificity_of(tokens); }
Specificity specificity(const std::vector<std::string_view>& tokens) { return specificity_of(tokens); }

std::vector<CascadeGroup> cascade_groups(std::string_view selector) {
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

bool matches(const std::vector<std::string>& subject, const ElementView& element) {
  return subject_matches(subject, ElementFacts(element));
}

bool matches(const std::vector<std::string>& subject, const Json& element) {
  if (!element.is_object()) throw core::TypeError("an element must be a dict");
  return matches(subject, element_view(element));
}

CascadeResult cascade(const ProjectView& project) {
  // Number the rules outside at-rules, cutting each selector once.
  std::vector<NumberedRule> rules;
  for (std::uint32_t f = 0; f < project.files.size(); ++f) {
    const FileView& file = project.files[f];
    for (std::uint32_t r = 0; r < file.rules.size(); ++r) {
      const RuleView& rule = file.rules[r];
      if (rule.in_at_rule) continue;
      rules.push_back({f, r, &rule, cascade_groups(rule.selector)});
    }
  }
  GroupIndex index;
  for (std::size_t r = 0; r < rules.size(); ++r)
    for (std::size_t g = 0; g < rules[r].groups.size(); ++g) {
      const CascadeGroup& group = rules[r].groups[g];
      if (group.has_state || group.has_context || group.universal) continue;
      index.add(group, {static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(g)});
    }

  CascadeResult result;
  result.winners.resize(project.files.size());
  std::vector<const Bucket*> reached;
  std::vector<Candidate> cands;
  std::vector<Entry> table;
  std::unordered_map<std::string_view, std::size_t> slot;
  WinnerMemo memo;
  // The winners of one element over its candidate groups.
  auto compete = [&](const ElementFacts& facts, std::vector<CascadeWinner>& out) {
    table.clear();
    slot.clear();
    for (std::size_t i = 0; i < cands.size();) {
      // The rule competes with its best matching group.
      const std::uint32_t r = cands[i].rule;
      bool found = false;
      Specificity best;
      for (; i < cands.size() && cands[i].rule == r; ++i) {
        const CascadeGroup& g = rules[r].groups[cands[i].group];
        if ((!found || g.spec > best) && subject_matches(g.subject, facts)) {
          best = g.spec;
          found = true;
        }
      }
      if (!found) continue;
      const NumberedRule& rule = rules[r];
      const auto& decls = rule.view->declarations;
      for (std::uint32_t d = 0; d < decls.size(); ++d) {
        const CascadeWinner w{rule.file, rule.rule, d};
        const auto [it, fresh] = slot.try_emplace(decls[d].first, table.size());
        if (fresh) {
          table.push_back({best, r, w});
          continue;
        }
        Entry& old = table[it->second];
        // Specificity first, then the later rule; the property keeps its place.
        if (std::tie(best, r) > std::tie(old.spec, old.order)) old = {best, r, w};
      }
    }
    out.reserve(table.size());
    for (const Entry& entry : table) out.push_back(entry.winner);
  };
  for (std::size_t f = 0; f < project.files.size(); ++f) {
    const FileView& file = project.files[f];
    auto& out = result.winners[f];
    out.resize(file.elements.size());
    for (std::size_t e = 0; e < file.elements.size(); ++e) {
      const ElementFacts facts(file.elements[e]);
      if (!facts.qualifies()) continue;
      index.buckets(file.elements[e], reached);
      std::size_t total = 0;
      bool sure = true;
      for (const Bucket* b : reached) {
        total += b->groups.size();
        sure = sure && b->sure;
      }
      if (sure && total >= kMemoFrom) {
        const auto [it, fresh] = memo.try_emplace(reached);
        if (fresh) {
          GroupIndex::candidates(reached, cands);
          compete(facts, it->second);
        }
        out[e] = it->second;
        continue;
      }
      GroupIndex::candidates(reached, cands);
      compete(facts, out[e]);
    }
  }
  return result;
}

void compute_cascades(Json& files) {
  // The views of element records are not read once the writing starts; those
  // of the rules, which do not change, give the winners' texts.
  const ProjectView view = view_of(files, ViewFor::Cascade);
  const CascadeResult result = cascade(view);
  std::vector<std::vector<std::string>> uids;
  for (const FileView& f : view.files) {
    auto& u = uids.emplace_back();
    for (const RuleView& r : f.rules) u.push_back(site_uid("css", f.key, r.line));
  }
  std::size_t f = 0;
  for (auto& entry : files.items()) {
    Json& record = entry.value();
    const auto& winners = result.winners[f++];
    const auto list = record.find("elements");
    if (list == record.end() || list->is_null()) continue;
    std::size_t e = 0;
    for (Json& el : *list) {
      el.erase("effective");
      const std::vector<CascadeWinner>& ws = winners[e++];
      if (ws.empty()) continue;
      Json effective = Json::object();
      effective.get_ref<Json::object_t&>().reserve(ws.size());
      for (const CascadeWinner& w : ws) {
        const auto& [prop, value] = view.files[w.file].rules[w.rule].declarations[w.declaration];
        Json site = Json::object();
        core::append_key(site, "uid", Json(uids[w.file][w.rule]));
        core::append_key(site, "value", Json(std::string(value)));
        core::append_key(effective, std::string(prop), std::move(site));
      }
      core::append_key(el, "effective", std::move(effective));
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

std::string site_uid(std::string_view prefix, std::string_view file_key, std::int64_t line) {
  std::string uid(prefix);
  uid += "::";
  uid += file_key;
  uid += ':';
  uid += std::to_string(line);
  return uid;
}

}  // namespace pinmark
