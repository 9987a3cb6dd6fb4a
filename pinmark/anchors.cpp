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

struct Card {
  std::string name, kind;
  Json declared = Json::array(), styled = Json::array(), grabbed = Json::array();
  Json used_by;    // null until the first use
  Json effective;  // null until a declaring element brings winners
  bool used_by_first = false;
};

class Cards {
 public:
  // The card of (kind, name), created on first sight; nullptr when the kind
  // gives no handle key.
  Card* card(const Json& kind, const Json& name) {
    if (!kind.is_string()) return nullptr;
    const std::string& k = kind.get_ref<const std::string&>();
    if (k != "attr" && k != "id" && k != "class" && k != "tag") return nullptr;
    if (!name.is_string()) throw core::TypeError("a handle name must be a str");
    return card(k, name.get_ref<const std::string&>());
  }
  Card* card(const std::string& kind, const std::string& name) {
    std::optional<std::string> key = _anchor_key(kind, name);
    if (!key) return nullptr;
    const auto [it, fresh] = index_.try_emplace(*key, cards_.size());
    if (fresh) {
      cards_.emplace_back(std::move(*key), Card{});
      Card& c = cards_.back().second;
      c.name = name;
      c.kind = kind;
    }
    return &cards_[it->second].second;
  }

  Json to_json() && {
    Json out = Json::object();
    out.get_ref<Json::object_t&>().reserve(cards_.size());
    for (auto& [key, c] : cards_) {
      Json card = Json::object();
      put(card, "name", c.name);
      put(card, "kind", c.kind);
      put(card, "declared", std::move(c.declared));
      put(card, "styled", std::move(c.styled));
      put(card, "grabbed", std::move(c.grabbed));
      const bool used = !c.used_by.is_null(), eff = !c.effective.is_null();
      if (used && c.used_by_first) put(card, "used_by", std::move(c.used_by));
      if (eff) put(card, "effective", std::move(c.effective));
      if (used && !c.used_by_first) put(card, "used_by", std::move(c.used_by));
      put(out, key, std::move(card));
    }
    return out;
  }

  void add_use(const std::string& id, Json site) {
    Card* c = card(std::string("id"), id);
    if (c->used_by.is_null()) {
      c->used_by = Json::array();
      c->used_by_first = c->effective.is_null();
    }
    c->used_by.push_back(std::move(site));
  }

 private:
  std::vector<std::pair<std::string, Card>> cards_;
  std::unordered_map<std::string, std::size_t> index_;
};

Json site(std::string uid, const std::string& file) {
  Json s = Json::object();
  put(s, "uid", std::move(uid));
  put(s, "file", file);
  return s;
}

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

Json build_anchors(const Json& files) {
  if (!files.is_object()) throw core::TypeError("files must be a dict");
  Cards cards;
  for (const auto& [key, record] : files.items()) {
    const Json& elements = record_list(record, "elements");
    const Json& rules = record_list(record, "rules");
    const Json& refs = record_list(record, "js_refs");
    for (const Json& el : elements) {
      if (!el.is_object()) throw core::TypeError("an element must be a dict");
      const Json& line = need_field(el, "start_line");
      const std::string uid = site_uid("html", key, line);
      const Json& tag = need_field(el, "tag");
      auto declared = [&] {
        Json s = site(uid, key);
        put(s, "tag", tag);
        put(s, "line", line);
        return s;
      };
      const Json* id = record_field(el, "id");
      if (id && id->is_string() && !id->get_ref<const std::string&>().empty()) {
        Card* c = cards.card(std::string("id"), id->get_ref<const std::string&>());
        c->declared.push_back(declared());
        const Json* eff = record_field(el, "effective");
        if (eff && truthy(*eff) && c->effective.is_null()) c->effective = *eff;
      }
      if (const Json* classes = record_field(el, "classes"); classes && !classes->is_null()) {
        if (!classes->is_array()) throw core::TypeError("an element's classes must be a list");
        for (const Json& cls : *classes)
          cards.card(std::string("class"), str_value(cls, "a class"))->declared.push_back(declared());
      }
      cards.card(std::string("tag"), str_value(tag, "an element's tag"))->declared.push_back(declared());
    }
    for (const Json& rule : rules) {
      if (!rule.is_object()) throw core::TypeError("a rule must be a dict");
      for (const Json& t : need_list(rule, "targets")) {
        if (!t.is_object()) throw core::TypeError("a selector target must be a dict");
        Card* c = cards.card(need_field(t, "kind"), need_field(t, "name"));
        if (!c) continue;
        const Json& line = need_field(rule, "start_line");
        Json s = site(site_uid("css", key, line), key);
        put(s, "selector", need_field(rule, "selector"));
        put(s, "line", line);
        put(s, "declarations", need_field(rule, "declarations"));
        if (const Json* ctx = record_field(rule, "at_context"); ctx && truthy(*ctx)) put(s, "at_context", *ctx);
        c->styled.push_back(std::move(s));
      }
    }
    for (const Json& ref : refs) {
      if (!ref.is_object()) throw core::TypeError("a lookup must be a dict");
      for (const Json& t : need_list(ref, "targets")) {
        if (!t.is_object()) throw core::TypeError("a lookup target must be a dict");
        Card* c = cards.card(need_field(t, "kind"), need_field(t, "name"));
        if (!c) continue;
        const Json& line = need_field(ref, "line");
        Json s = site(site_uid("js", key, line), key);
        put(s, "api", need_field(ref, "api"));
        put(s, "line", line);
        c->grabbed.push_back(std::move(s));
      }
    }
    for (const Json& rule : rules) {
      const Json& decls = need_field(rule, "declarations");
      if (!decls.is_object()) throw core::TypeError("a rule's declarations must be a dict");
      for (const auto& [prop, value] : decls.items()) {
        for_each_url_ref(str_value(value, "a declaration value"), [&](std::string id) {
          const Json& line = need_field(rule, "start_line");
          Json s = site(site_uid("css", key, line), key);
          put(s, "via", prop);
          put(s, "line", line);
          cards.add_use(id, std::move(s));
        });
      }
    }
    for (const Json& el : elements) {
      const Json* attrs = record_field(el, "attrs");
      if (!attrs || attrs->is_null()) continue;
      if (!attrs->is_object()) throw core::TypeError("an element's attrs must be a dict");
      for (const auto& [name, value] : attrs->items()) {
        for_each_url_ref(str_value(value, "an attribute value"), [&](std::string id) {
          const Json& line = need_field(el, "start_line");
          Json s = site(site_uid("html", key, line), key);
          put(s, "via", name);
          put(s, "line", line);
          cards.add_use(id, std::move(s));
        });
      }
    }
  }
  return std::move(cards).to_json();
}

}  // namespace pinmark
