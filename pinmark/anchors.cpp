#include "pinmark/anchors.h"

#include <unordered_map>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "pinmark/cascade.h"
#include "pinmark/patterns.h"
#include "pinmark/records.h"

namespace pinmark {

using core::Json;

namespace {

// Appends without the ordered map's key search; callers add each key once.
void put(Json& obj, std::string key, Json value) {
  obj.get_ref<Json::object_t&>().Container::emplace_back(std::move(key), std::move(value));
}

using Plan = AnchorPlan;

class Planner {
 public:
  // The card of (kind, name), created on first sight; nullptr when the kind
  // gives no handle key.
  Plan::Card* card(const Json& kind, const Json& name) {
    if (!kind.is_string()) return nullptr;
    const std::string& k = kind.get_ref<const std::string&>();
    if (k != "attr" && k != "id" && k != "class" && k != "tag") return nullptr;
    if (!name.is_string()) throw core::TypeError("a handle name must be a str");
    return card(k, name.get_ref<const std::string&>());
  }
  Plan::Card* card(const std::string& kind, const std::string& name) {
    std::optional<std::string> key = _anchor_key(kind, name);
    if (!key) return nullptr;
    const auto [it, fresh] = index_.try_emplace(*key, plan_.cards.size());
    if (fresh) {
      Plan::Card& c = plan_.cards.emplace_back();
      c.key = std::move(*key);
      c.name = name;
      c.kind = kind;
    }
    return &plan_.cards[it->second];
  }
  std::uint32_t uid(std::string text) {
    plan_.uids.push_back(std::move(text));
    return static_cast<std::uint32_t>(plan_.uids.size() - 1);
  }
  void add_use(const std::string& id, Plan::Site site, std::string via) {
    Plan::Card* c = card(std::string("id"), id);
    plan_.vias.push_back(std::move(via));
    site.via = static_cast<std::int32_t>(plan_.vias.size() - 1);
    if (!c->has_used_by) {
      c->has_used_by = true;
      c->used_by_first = !c->effective_from;
    }
    c->used_by.push_back(site);
  }
  Plan& plan() { return plan_; }

 private:
  Plan plan_;
  std::unordered_map<std::string, std::size_t> index_;
};

const std::string& str_value(const Json& v, const char* what) {
  if (!v.is_string()) throw core::TypeError(std::string(what) + " must be a str");
  return v.get_ref<const std::string&>();
}

// Each id that a url(#id) reference in `value` names, left to right.
template <typename F>
void for_each_url_ref(const std::string& value, F&& f) {
  pattern(Pattern::URL_REF).for_each(value, [&](const core::Match& m) {
    f(std::string(m.group(1)));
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

std::optional<std::string> _anchor_key(std::string_view kind, std::string_view name) {
  if (kind == "attr") return wrapped("[", name, "]");
  if (kind == "id") return wrapped("#", name, "");
  if (kind == "class") return wrapped(".", name, "");
  if (kind == "tag") return std::string(name);
  return std::nullopt;
}

AnchorPlan plan_anchors(const Json& files) {
  if (!files.is_object()) throw core::TypeError("files must be a dict");
  Planner planner;
  std::uint32_t f = 0;
  for (const auto& [key, record] : files.items()) {
    const Json& elements = record_list(record, "elements");
    const Json& rules = record_list(record, "rules");
    const Json& refs = record_list(record, "js_refs");
    // One uid per record: every site of a record shares it.
    std::vector<std::uint32_t> el_uid, rule_uid;
    std::vector<bool>& has_context = planner.plan().rule_has_context.emplace_back();
    for (std::uint32_t i = 0; i < elements.size(); ++i) {
      const Json& el = elements[i];
      if (!el.is_object()) throw core::TypeError("an element must be a dict");
      const Plan::Site site{Plan::SiteKind::Declared, f, i, planner.uid(site_uid("html", key, need_field(el, "start_line")))};
      el_uid.push_back(site.uid);
      const Json& tag = need_field(el, "tag");
      const Json* id = record_field(el, "id");
      if (id && id->is_string() && !id->get_ref<const std::string&>().empty()) {
        Plan::Card* c = planner.card(std::string("id"), id->get_ref<const std::string&>());
        c->declared.push_back(site);
        const Json* eff = record_field(el, "effective");
        if (eff && truthy(*eff) && !c->effective_from) c->effective_from = {f, i};
      }
      if (const Json* classes = record_field(el, "classes"); classes && !classes->is_null()) {
        if (!classes->is_array()) throw core::TypeError("an element's classes must be a list");
        for (const Json& cls : *classes) planner.card(std::string("class"), str_value(cls, "a class"))->declared.push_back(site);
      }
      planner.card(std::string("tag"), str_value(tag, "an element's tag"))->declared.push_back(site);
    }
    for (std::uint32_t i = 0; i < rules.size(); ++i) {
      const Json& rule = rules[i];
      if (!rule.is_object()) throw core::TypeError("a rule must be a dict");
      const Json* ctx = record_field(rule, "at_context");
      has_context.push_back(ctx && truthy(*ctx));
      rule_uid.push_back(planner.uid(site_uid("css", key, need_field(rule, "start_line"))));
      for (const Json& t : need_list(rule, "targets")) {
        if (!t.is_object()) throw core::TypeError("a selector target must be a dict");
        Plan::Card* c = planner.card(need_field(t, "kind"), need_field(t, "name"));
        if (!c) continue;
        need_field(rule, "selector");
        need_field(rule, "declarations");
        c->styled.push_back({Plan::SiteKind::Styled, f, i, rule_uid[i]});
      }
    }
    for (std::uint32_t i = 0; i < refs.size(); ++i) {
      const Json& ref = refs[i];
      if (!ref.is_object()) throw core::TypeError("a lookup must be a dict");
      std::optional<std::uint32_t> uid;
      for (const Json& t : need_list(ref, "targets")) {
        if (!t.is_object()) throw core::TypeError("a lookup target must be a dict");
        Plan::Card* c = planner.card(need_field(t, "kind"), need_field(t, "name"));
        if (!c) continue;
        if (!uid) uid = planner.uid(site_uid("js", key, need_field(ref, "line")));
        need_field(ref, "api");
        c->grabbed.push_back({Plan::SiteKind::Grabbed, f, i, *uid});
      }
    }
    for (std::uint32_t i = 0; i < rules.size(); ++i) {
      const Json& decls = need_field(rules[i], "declarations");
      if (!decls.is_object()) throw core::TypeError("a rule's declarations must be a dict");
      for (const auto& [prop, value] : decls.items())
        for_each_url_ref(str_value(value, "a declaration value"), [&](std::string id) {
          planner.add_use(id, {Plan::SiteKind::UsedInRule, f, i, rule_uid[i]}, prop);
        });
    }
    for (std::uint32_t i = 0; i < elements.size(); ++i) {
      const Json* attrs = record_field(elements[i], "attrs");
      if (!attrs || attrs->is_null()) continue;
      if (!attrs->is_object()) throw core::TypeError("an element's attrs must be a dict");
      for (const auto& [name, value] : attrs->items())
        for_each_url_ref(str_value(value, "an attribute value"), [&](std::string id) {
          planner.add_use(id, {Plan::SiteKind::UsedInElement, f, i, el_uid[i]}, name);
        });
    }
    ++f;
  }
  return std::move(planner.plan());
}

Json build_anchors(const Json& files) {
  const AnchorPlan plan = plan_anchors(files);
  std::vector<std::pair<const std::string*, const Json*>> by_pos;
  for (const auto& [key, record] : files.items()) by_pos.emplace_back(&key, &record);
  auto site = [&](const AnchorPlan::Site& s) {
    const auto [key, record] = by_pos[s.file];
    using K = AnchorPlan::SiteKind;
    const bool of_element = s.kind == K::Declared || s.kind == K::UsedInElement;
    const char* list = of_element ? "elements" : s.kind == K::Grabbed ? "js_refs" : "rules";
    const Json& rec = record->at(list).at(s.record);
    Json out = Json::object();
    put(out, "uid", plan.uids[s.uid]);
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
        if (plan.rule_has_context[s.file][s.record]) put(out, "at_context", rec.at("at_context"));
        break;
      case K::Grabbed:
        put(out, "api", rec.at("api"));
        put(out, "line", rec.at("line"));
        break;
      case K::UsedInRule:
      case K::UsedInElement:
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
    put(card, "kind", c.kind);
    put(card, "declared", sites(c.declared));
    put(card, "styled", sites(c.styled));
    put(card, "grabbed", sites(c.grabbed));
    if (c.has_used_by && c.used_by_first) put(card, "used_by", sites(c.used_by));
    if (c.effective_from) {
      const auto [file, el] = *c.effective_from;
      put(card, "effective", by_pos[file].second->at("elements").at(el).at("effective"));
    }
    if (c.has_used_by && !c.used_by_first) put(card, "used_by", sites(c.used_by));
    put(out, c.key, std::move(card));
  }
  return out;
}

}  // namespace pinmark
