/*
 * Joins handles across a project's files in two stages. A planner walks the view's files in order
 * and appends sites to cards, storing positions instead of record values; the JSON builder then
 * resolves those positions against the original records. Within a file, elements, rules and refs
 * are planned before url() references, and this order decides both the order of the cards and
 * where a card shows its uses. Cascade winners must be marked on the view before planning, since
 * the plan picks each card's effective element from those marks.
 */
#include "pinmark/anchors.h"

#include <cassert>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "pinmark/cascade.h"
#include "pinmark/patterns.h"
#include "pinmark/view.h"

namespace pinmark {

using core::Json;

namespace {

// Callers add each key once.
void put(Json& obj, std::string key, Json value) { core::append_key(obj, std::move(key), std::move(value)); }

using Plan = AnchorPlan;

// The kinds that give handle keys, as the texts cards keep.
constexpr std::string_view kKinds[] = {"id", "class", "tag", "attr"};

// The result also selects the planner's map for that kind, so the bound 4, the text table and the
// array of maps must change together.
int kind_index(std::string_view kind) {
  for (int i = 0; i < 4; ++i)
    if (kind == kKinds[i]) return i;
  return -1;
}

// Owns the growing plan and the per-kind lookup into it. The same name under two kinds gives two
// cards, because each kind has its own map.
class Planner {
 public:
  // The card of (kind, name), created on first sight; nullptr when the kind
  // gives no handle key.
  Plan::Card* card(const TargetView& t) { return card(t.kind, t.name); }
  Plan::Card* card(std::string_view kind, std::string_view name) {
    const int k = kind_index(kind);
    if (k < 0) return nullptr;
    // The map key views the caller's text, not the card's copy, so the records' texts must stay
    // alive while planning runs. The stored value is the card count before the insert, which is
    // the new card's position.
    const auto [it, fresh] = index_[k].try_emplace(name, static_cast<std::uint32_t>(plan_.cards.size()));
    if (fresh) {
      Plan::Card& c = plan_.cards.emplace_back();
      c.name = name;
      c.kind = kKinds[k];
    }
    // The pointer stays valid while more cards are appended, because a deque does not move its
    // elements when it grows at the end.
    return &plan_.cards[it->second];
  }
  explicit Planner(PlanUids uids) : keep_uids_(uids == PlanUids::Kept) {}

  std::uint32_t uid(std::string_view prefix, std::int64_t line) {
    // Without a uid table the 0 is a placeholder, not a position that can be looked up.
    if (!keep_uids_) return 0;
    plan_.uids.push_back({line, prefix});
    return static_cast<std::uint32_t>(plan_.uids.size() - 1);
  }
  // An id that is referenced but not declared still gets a card here. Each use appends its own via
  // text, even when the same property name was stored before.
  void add_use(std::string_view id, Plan::Site site, std::string_view via) {
    Plan::Card* c = card("id", id);
    plan_.vias.emplace_back(via);
    site.via = static_cast<std::int32_t>(plan_.vias.size() - 1);
    if (!c->has_used_by) {
      c->has_used_by = true;
      // Settled once, at the first use, to fix the order of the two output fields. If file 0 uses
      // #g and file 1 declares it with winners, no effective element is known yet, so used_by
      // comes first; with the files swapped, effective does.
      c->used_by_first = !c->effective_from;
    }
    c->used_by.push_back(site);
  }
  Plan& plan() { return plan_; }

 private:
  Plan plan_;
  bool keep_uids_;
  // Per kind, handle name to card.
  std::unordered_map<std::string_view, std::uint32_t> index_[4];
};

// Each id that a url(#id) reference in `value` names, left to right.
template <typename F>
void for_each_url_ref(std::string_view value, F&& f) {
  // Most values hold no reference at all.
  if (value.find("url(") == std::string_view::npos) return;
  pattern(Pattern::URL_REF).for_each(value, [&](const core::Match& m) {
    f(m.group(1));
    return true;
  });
}

}  // namespace

namespace {
std::string wrapped(std::string_view open, std::string_view name, std::string_view close) {
  std::string key;
  key.reserve(open.size() + name.size() + close.size());
  key.append(open).append(name).append(close);
  return key;
}
}  // namespace

// Must accept the same kinds as the planner's table, because Card::key() dereferences the result
// without a check.
std::optional<std::string> anchor_key(std::string_view kind, std::string_view name) {
  if (kind == "attr") return wrapped("[", name, "]");
  if (kind == "id") return wrapped("#", name, "");
  if (kind == "class") return wrapped(".", name, "");
  if (kind == "tag") return std::string(name);
  return std::nullopt;
}

namespace {
// The plan's cards and uids, file after file.
class FilePlanner {
 public:
  FilePlanner(const ProjectView& project, PlanUids uids) : planner_(uids) {
    if (uids == PlanUids::Left) return;
    std::size_t records = 0;
    // An upper bound: a ref whose targets give no card takes no uid.
    for (const FileView& file : project.files) records += file.elements.size() + file.rules.size() + file.refs.size();
    planner_.plan().uids.reserve(records);
  }

  // Plans one file. `f` must be its position in the project, since sites store it and the JSON
  // builder looks files up by it.
  void file(std::uint32_t f, const FileView& file) {
    // One uid per record: every site of a record shares it.
    std::vector<std::uint32_t> el_uid, rule_uid;
    for (std::uint32_t i = 0; i < file.elements.size(); ++i) {
      const ElementView& el = file.elements[i];
      const Plan::Site site{Plan::SiteKind::Declared, false, f, i, planner_.uid("html", el.line)};
      el_uid.push_back(site.uid);
      // An empty id gives no card, though the element still counts for its classes and tag.
      if (el.id && !el.id->empty()) {
        Plan::Card* c = planner_.card("id", *el.id);
        c->declared.push_back(site);
        // The first declaring element with winners is kept. If #a is declared by elements 0 and 2
        // and just element 2 has winners, the card points at 2; later duplicates add declared
        // sites but do not replace it.
        if (el.has_effective && !c->effective_from) c->effective_from = {f, i};
      }
      for (std::string_view cls : el.classes) planner_.card("class", cls)->declared.push_back(site);
      // An element without a tag is filed under the empty tag name.
      planner_.card("tag", el.tag.value_or(""))->declared.push_back(site);
    }
    for (std::uint32_t i = 0; i < file.rules.size(); ++i) {
      const RuleView& rule = file.rules[i];
      // Taken even for a rule without targets, because the url() pass below indexes this list by
      // rule position.
      rule_uid.push_back(planner_.uid("css", rule.line));
      for (const TargetView& t : rule.targets)
        if (Plan::Card* c = planner_.card(t))
          c->styled.push_back({Plan::SiteKind::Styled, rule.in_at_rule, f, i, rule_uid[i]});
    }
    for (std::uint32_t i = 0; i < file.refs.size(); ++i) {
      const RefView& ref = file.refs[i];
      std::optional<std::uint32_t> uid;
      for (const TargetView& t : ref.targets) {
        Plan::Card* c = planner_.card(t);
        if (!c) continue;
        // Made at the first target that has a card, then shared by the ref's other targets.
        if (!uid) uid = planner_.uid("js", ref.line);
        c->grabbed.push_back({Plan::SiteKind::Grabbed, false, f, i, *uid});
      }
    }
    // Runs after the loops above so that a same-file declaration has already set the effective
    // element, and ids known just from references get their cards last.
    for (std::uint32_t i = 0; i < file.rules.size(); ++i)
      for (const auto& [prop, value] : file.rules[i].declarations)
        for_each_url_ref(value, [&](std::string_view id) {
          planner_.add_use(id, {Plan::SiteKind::UsedInRule, false, f, i, rule_uid[i]}, prop);
        });
    for (std::uint32_t i = 0; i < file.elements.size(); ++i)
      for (const auto& [name, value] : file.elements[i].attrs)
        for_each_url_ref(value, [&](std::string_view id) {
          planner_.add_use(id, {Plan::SiteKind::UsedInElement, false, f, i, el_uid[i]}, name);
        });
  }

  // Moves the plan out, so the planner must not be used afterwards.
  AnchorPlan finish() {
    Plan& plan = planner_.plan();
    // The plan lives until its document is written: no room to spare.
    for (Plan::Card& c : plan.cards)
      for (auto* list : {&c.declared, &c.styled, &c.grabbed, &c.used_by}) list->shrink_to_fit();
    return std::move(plan);
  }

 private:
  Planner planner_;
};
}  // namespace

AnchorPlan plan_anchors(const ProjectView& project, PlanUids uids) {
  FilePlanner planner(project, uids);
  for (std::uint32_t f = 0; f < project.files.size(); ++f) planner.file(f, project.files[f]);
  return planner.finish();
}

AnchorPlan plan_anchors_freeing(ProjectView& project, PlanUids uids) {
  FilePlanner planner(project, uids);
  for (std::uint32_t f = 0; f < project.files.size(); ++f) {
    FileView& file = project.files[f];
    planner.file(f, file);
    // Swapping with an empty vector releases the storage, which clear() would not. The plan stays
    // usable because it holds positions and its own names, not pointers into these vectors.
    std::vector<ElementView>().swap(file.elements);
    std::vector<RuleView>().swap(file.rules);
    std::vector<RefView>().swap(file.refs);
  }
  return planner.finish();
}

Json build_anchors(const Json& files) {
  const AnchorPlan plan = plan_anchors(view_of(files, ViewFor::Join));
  // Must list the files in the view's order, since Site::file indexes it.
  std::vector<std::pair<const std::string*, const Json*>> by_pos;
  for (const auto& [key, record] : files.items()) by_pos.emplace_back(&key, &record);
  auto site = [&](const AnchorPlan::Site& s) {
    const auto [key, record] = by_pos[s.file];
    using K = AnchorPlan::SiteKind;
    // Picks the record list that Site::record counts in; a use inside a rule falls through to
    // "rules".
    const bool of_element = s.kind == K::Declared || s.kind == K::UsedInElement;
    const char* list = of_element ? "elements" : s.kind == K::Grabbed ? "js_refs" : "rules";
    const Json& rec = record->at(list).at(s.record);
    Json out = Json::object();
    put(out, "uid", plan.uid_text(s, *key));
    put(out, "file", *key);
    switch (s.kind) {
      case K::Declared:
        put(out, "tag", rec.at("tag"));
        put(out, "line", rec.at("start_line"));
        break;
      case K::Styled:
        put(out, "selector", rec.at("selector"));
        put(out, "line", rec.at("start_line"));
        put(out, "declarations", rec.at("declarations"));
        if (s.at_context) put(out, "at_context", rec.at("at_context"));
        break;
      case K::Grabbed:
        put(out, "api", rec.at("api"));
        put(out, "line", rec.at("line"));
        break;
      case K::UsedInRule:
      case K::UsedInElement:
        // The cast is fine here because add_use gives used sites a real index in place of the
        // default -1.
        put(out, "via", plan.vias[static_cast<std::size_t>(s.via)]);
        put(out, "line", rec.at("start_line"));
        break;
    }
    return out;
  };
  auto sites = [&](const std::vector<AnchorPlan::Site>& list) {
    Json out = Json::array();
    for (const auto& s : list) out.push_back(site(s));
    return out;
  };
  Json out = Json::object();
  for (const AnchorPlan::Card& c : plan.cards) {
    Json card = Json::object();
    put(card, "name", c.name);
    put(card, "kind", std::string(c.kind));
    put(card, "declared", sites(c.declared));
    put(card, "styled", sites(c.styled));
    put(card, "grabbed", sites(c.grabbed));
    if (c.has_used_by && c.used_by_first) put(card, "used_by", sites(c.used_by));
    if (c.effective_from) {
      const auto [file, el] = *c.effective_from;
      put(card, "effective", by_pos[file].second->at("elements").at(el).at("effective"));
    }
    if (c.has_used_by && !c.used_by_first) put(card, "used_by", sites(c.used_by));
    put(out, c.key(), std::move(card));
  }
  return out;
}

std::string AnchorPlan::uid_text(const Site& s, std::string_view file_key) const {
  // Does not hold for a plan made with PlanUids::Left, whose table is empty.
  assert(s.uid < uids.size());
  const Uid& u = uids[s.uid];
  return site_uid(u.prefix, file_key, u.line);
}

// The winners must come from this same project with its files and elements unchanged, as both are
// matched by position. The flag is overwritten both ways, so an element without winners loses an
// earlier mark.
void mark_winners(ProjectView& project, const CascadeResult& winners) {
  for (std::size_t f = 0; f < project.files.size(); ++f)
    for (std::size_t e = 0; e < project.files[f].elements.size(); ++e)
      project.files[f].elements[e].has_effective = !winners.winners[f][e].empty();
}

IndexPlan cascade_and_plan(ProjectView& project) {
  IndexPlan out;
  out.winners = cascade(project);
  mark_winners(project, out.winners);
  out.anchors = plan_anchors(project);
  return out;
}

}  // namespace pinmark
