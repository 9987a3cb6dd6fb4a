#include "pinmark/bind/records.h"

#include <malloc.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/errors.h"
#include "core/py/args.h"
#include "core/py/bridge.h"
#include "core/py/fields.h"
#include "core/py/gc.h"
#include "core/py/layout.h"

namespace pinmark::bind {

using core::py::get_item;
using core::py::set_item;

namespace {
const Keys* K = nullptr;

// The dicts a call makes, one shared key table per key order it uses (a
// handful of orders, looked up by the keys' addresses).
class Shapes {
 public:
  // A new dict of `keys` and `values` in that order (values borrowed).
  py::object make(std::initializer_list<const core::py::Key*> keys, std::initializer_list<py::handle> values) {
    assert(keys.size() == values.size() && keys.size() <= kMaxKeys);
    PyObject* vals[kMaxKeys];
    std::size_t n = 0;
    for (py::handle v : values) vals[n++] = v.ptr();
    return py::reinterpret_steal<py::object>(layout(keys).make(vals));
  }

 private:
  static constexpr std::size_t kMaxKeys = 8;

  const core::py::DictLayout& layout(std::initializer_list<const core::py::Key*> keys) {
    for (const auto& [order, layout] : layouts_)
      if (std::equal(order.begin(), order.end(), keys.begin(), keys.end())) return *layout;
    std::vector<PyObject*> objs;
    for (const core::py::Key* k : keys) objs.push_back(k->ptr());
    return *layouts_.emplace_back(std::vector<const core::py::Key*>(keys), std::make_unique<core::py::DictLayout>(objs))
                .second;
  }

  std::vector<std::pair<std::vector<const core::py::Key*>, std::unique_ptr<core::py::DictLayout>>> layouts_;
};

bool names_handle(std::string_view kind) { return kind == "id" || kind == "class" || kind == "tag" || kind == "attr"; }

class Reader {
 public:
  Reader(Gathered& g, ViewFor purpose) : g_(g), purpose_(purpose) {}

  std::string_view text(py::handle s, const char* what) {
    if (!PyUnicode_Check(s.ptr())) core::py::wrong_type(s, what, "a str");
    // A text met again (a tag, a kind, a property, a shared value) is held once.
    PyObject*& recent = recent_[(reinterpret_cast<std::uintptr_t>(s.ptr()) >> 4) % recent_.size()];
    if (recent != s.ptr()) {
      g_.keep.push_back(py::reinterpret_borrow<py::object>(s));
      recent = s.ptr();
    }
    Py_ssize_t n = 0;
    if (const char* p = PyUnicode_AsUTF8AndSize(s.ptr(), &n)) return {p, static_cast<std::size_t>(n)};
    PyErr_Clear();
    return g_.view.arena.emplace_back(core::py::utf8(s));
  }

  static std::int64_t integer(py::handle v, const char* what) {
    return core::py::int64_field(v, what, "an int", false);
  }

  // Each item of a record's list under `key`.
  template <typename F>
  static void each_listed(py::handle list, const core::py::Key& key, F&& f) {
    if (!PyList_Check(list.ptr()) && !PyTuple_Check(list.ptr()))
      throw core::TypeError("a record's " + core::py::utf8(key) + " must be a list");
    for (py::handle item : list) f(item);
  }

  void pairs(py::handle map, const char* what, std::vector<std::pair<std::string_view, std::string_view>>& out,
             std::vector<std::pair<py::object, py::object>>* objects = nullptr) {
    core::py::dict_arg(map, what);
    out.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(map.ptr())));
    PyObject *k, *v;
    Py_ssize_t pos = 0;
    while (PyDict_Next(map.ptr(), &pos, &k, &v)) {
      out.emplace_back(text(k, what), text(v, what));
      if (objects) objects->emplace_back(py::reinterpret_borrow<py::object>(k), py::reinterpret_borrow<py::object>(v));
    }
  }

  ElementView element(py::handle el) {
    core::py::dict_arg(el, "an element");
    ElementView v;
    if (py::object id = core::py::lookup(el, K->id)) {
      v.id = text(id, "an element's id");
      v.id_truthy = !v.id->empty();
    }
    if (py::object classes = core::py::lookup(el, K->classes)) {
      if (!PyList_Check(classes.ptr()) && !PyTuple_Check(classes.ptr()))
        throw core::TypeError("an element's classes must be a list");
      for (py::handle c : classes) v.classes.push_back(text(c, "a class"));
    }
    if (py::object tag = core::py::lookup(el, K->tag)) v.tag = text(tag, "an element's tag");
    if (py::object attrs = core::py::lookup(el, K->attrs)) pairs(attrs, "an element's attrs", v.attrs);
    if (purpose_ == ViewFor::Join) {
      if (!v.tag) v.tag = text(get_item(el, K->tag), "an element's tag");
      v.line = integer(get_item(el, K->start_line), "an element's start_line");
      v.has_effective = core::py::truthy(core::py::lookup(el, K->effective));
    }
    return v;
  }

  std::vector<TargetView> targets(py::handle record) {
    std::vector<TargetView> out;
    each_listed(get_item(record, K->targets), K->targets, [&](py::handle t) {
      core::py::dict_arg(t, "a target");
      py::object kind = get_item(t, K->kind);
      py::object name = get_item(t, K->name);
      if (!PyUnicode_Check(kind.ptr())) {
        out.push_back({});
        return;
      }
      const std::string_view k = text(kind, "a target's kind");
      out.push_back({k, names_handle(k) ? text(name, "a handle name") : std::string_view()});
    });
    return out;
  }

  void rule(py::handle rule, GatheredFile& gf, FileView& fv) {
    core::py::dict_arg(rule, "a rule");
    RuleView& r = fv.rules.emplace_back();
    r.in_at_rule = core::py::truthy(core::py::lookup(rule, K->at_context));
    r.selector = text(get_item(rule, K->selector), "a rule's selector");
    pairs(get_item(rule, K->declarations), "a rule's declarations", r.declarations, &gf.decls.emplace_back());
    r.line = integer(get_item(rule, K->start_line), "a rule's start_line");
    if (purpose_ == ViewFor::Join) r.targets = targets(rule);
    g_.records.push_back(py::reinterpret_borrow<py::object>(rule));
  }

  void ref(py::handle ref, FileView& fv) {
    core::py::dict_arg(ref, "a lookup");
    RefView& r = fv.refs.emplace_back();
    r.targets = targets(ref);
    for (const auto& t : r.targets) {
      if (!names_handle(t.kind)) continue;
      get_item(ref, K->api);
      r.line = integer(get_item(ref, K->line), "a lookup's line");
      break;
    }
    g_.records.push_back(py::reinterpret_borrow<py::object>(ref));
  }

  void file(py::handle key, py::handle rec) {
    core::py::dict_arg(rec, "a file record");
    GatheredFile& gf = g_.list.emplace_back();
    FileView& fv = g_.view.files.emplace_back();
    gf.key = py::reinterpret_borrow<py::object>(key);
    fv.key = text(key, "a file key");
    gf.elements_at = g_.records.size();
    if (py::object list = core::py::lookup(rec, K->elements))
      each_listed(list, K->elements, [&](py::handle el) {
        fv.elements.push_back(element(el));
        g_.records.push_back(py::reinterpret_borrow<py::object>(el));
      });
    gf.rules_at = g_.records.size();
    if (py::object list = core::py::lookup(rec, K->rules))
      each_listed(list, K->rules, [&](py::handle r) { rule(r, gf, fv); });
    gf.refs_at = g_.records.size();
    if (purpose_ != ViewFor::Join) return;
    if (py::object list = core::py::lookup(rec, K->js_refs))
      each_listed(list, K->js_refs, [&](py::handle r) { ref(r, fv); });
  }

 private:
  Gathered& g_;
  ViewFor purpose_;
  std::array<PyObject*, 1024> recent_ = {};  // texts held last, by address
};

}  // namespace

const Keys& keys() { return *K; }
void init_keys() {
  if (!K) K = new Keys();  // kept for the process: the functions use it until exit
}

Gathered gather(py::handle files, ViewFor purpose) {
  core::py::dict_arg(files, "files");
  Gathered g;
  Reader reader(g, purpose);
  PyObject *k, *rec;
  Py_ssize_t pos = 0;
  while (PyDict_Next(files.ptr(), &pos, &k, &rec)) reader.file(k, rec);
  const std::span<const py::object> all(g.records);
  for (std::size_t f = 0; f < g.list.size(); ++f) {
    GatheredFile& gf = g.list[f];
    const std::size_t end = f + 1 < g.list.size() ? g.list[f + 1].elements_at : all.size();
    gf.elements = all.subspan(gf.elements_at, gf.rules_at - gf.elements_at);
    gf.rules = all.subspan(gf.rules_at, gf.refs_at - gf.rules_at);
    gf.refs = all.subspan(gf.refs_at, end - gf.refs_at);
  }
  return g;
}

ElementView element_of(Gathered& g, py::handle element) {
  core::py::dict_arg(element, "element");
  return Reader(g, ViewFor::Cascade).element(element);
}

namespace {
// Per rule: its uid and, per declaration, the {uid, value} site it shows as
// a winner, made once: every element the declaration wins shows that one site.
struct RuleWinners {
  py::object uid;
  std::vector<py::object> sites;
};

// A winner shows the declaration's own property and value objects.
py::dict effective_of(const Gathered& g, const std::vector<CascadeWinner>& winners, std::vector<RuleWinners>& rules,
                      Shapes& shapes) {
  py::dict effective;
  for (const CascadeWinner& w : winners) {
    const GatheredFile& gf = g.list[w.file];
    RuleWinners& rule = rules[gf.rules_at + w.rule];
    if (!rule.uid) {
      const FileView& fv = g.view.files[w.file];
      rule.uid = core::py::str_of(site_uid("css", fv.key, fv.rules[w.rule].line));
    }
    const auto& decls = gf.decls[w.rule];
    if (rule.sites.empty()) rule.sites.resize(decls.size());
    const auto& [prop, value] = decls[w.declaration];
    py::object& site = rule.sites[w.declaration];
    if (!site) site = shapes.make({&K->uid, &K->value}, {rule.uid, value});
    set_item(effective, prop, site);
  }
  return effective;
}
}  // namespace

RuleUids write_back_effective(const Gathered& g, const CascadeResult& result) {
  static_assert(sizeof(CascadeWinner) == 3 * sizeof(std::uint32_t));
  const core::py::GcPause no_gc;
  std::vector<RuleWinners> rules(g.records.size());
  // Elements won by the same declarations, in the same order, show one map.
  std::unordered_map<std::string, py::object> maps;
  Shapes shapes;
  for (std::size_t f = 0; f < g.list.size(); ++f) {
    const GatheredFile& gf = g.list[f];
    for (std::size_t e = 0; e < gf.elements.size(); ++e) {
      py::handle d = gf.elements[e];
      core::py::discard(d, K->effective);
      const auto& winners = result.winners[f][e];
      if (winners.empty()) continue;
      py::object& map = maps[std::string(reinterpret_cast<const char*>(winners.data()),
                                         winners.size() * sizeof(CascadeWinner))];
      if (!map) map = effective_of(g, winners, rules, shapes);
      set_item(d, K->effective, map);
    }
  }
  RuleUids uids(rules.size());
  for (std::size_t r = 0; r < rules.size(); ++r) uids[r] = std::move(rules[r].uid);
  return uids;
}

void release_texts(Gathered& g) { decltype(g.keep)().swap(g.keep); }

void release_records_view(Gathered& g) {
  for (FileView& f : g.view.files) {
    std::vector<ElementView>().swap(f.elements);
    std::vector<RuleView>().swap(f.rules);
    std::vector<RefView>().swap(f.refs);
  }
  for (GatheredFile& f : g.list) decltype(f.decls)().swap(f.decls);
}

namespace {
using Kind = AnchorPlan::SiteKind;

class CardBuilder {
 public:
  CardBuilder(const AnchorPlan& plan, const Gathered& g, const RuleUids* rule_uids)
      : plan_(plan), g_(g), rule_uids_(rule_uids), uids_(plan.uids.size()), vias_(plan.vias.size()),
        shared_(g.records.size()) {}

  py::object card(const AnchorPlan::Card& c) {
    const py::object name_of = name(c), declared = sites(c.declared), styled = sites(c.styled),
                     grabbed = sites(c.grabbed);
    const py::handle kind_of = kind(c.kind);
    py::object used_by, effective;
    if (c.has_used_by && c.used_by_first) used_by = sites(c.used_by);
    if (c.effective_from) {
      const py::object& el = g_.list[c.effective_from->first].elements[c.effective_from->second];
      py::object eff = get_item(el, K->effective);  // KeyError when the record changed under the join
      // A copy: the card must not change when the element's winners do.
      PyObject* copy = PyDict_Check(eff.ptr()) ? PyDict_Copy(eff.ptr()) : eff.inc_ref().ptr();
      if (!copy) throw py::error_already_set();
      effective = py::reinterpret_steal<py::object>(copy);
    }
    if (c.has_used_by && !c.used_by_first) used_by = sites(c.used_by);
    if (used_by && effective) {
      if (c.used_by_first)
        return shapes_.make({&K->name, &K->kind, &K->declared, &K->styled, &K->grabbed, &K->used_by, &K->effective},
                            {name_of, kind_of, declared, styled, grabbed, used_by, effective});
      return shapes_.make({&K->name, &K->kind, &K->declared, &K->styled, &K->grabbed, &K->effective, &K->used_by},
                          {name_of, kind_of, declared, styled, grabbed, effective, used_by});
    }
    if (used_by)
      return shapes_.make({&K->name, &K->kind, &K->declared, &K->styled, &K->grabbed, &K->used_by},
                          {name_of, kind_of, declared, styled, grabbed, used_by});
    if (effective)
      return shapes_.make({&K->name, &K->kind, &K->declared, &K->styled, &K->grabbed, &K->effective},
                          {name_of, kind_of, declared, styled, grabbed, effective});
    return shapes_.make({&K->name, &K->kind, &K->declared, &K->styled, &K->grabbed},
                        {name_of, kind_of, declared, styled, grabbed});
  }

 private:
  // The card's name as the str a record of its first site holds, when it
  // holds one; a new str otherwise (a name only a url() reference gives).
  py::object name(const AnchorPlan::Card& c) {
    auto same = [&](py::handle text) {
      if (!text || !PyUnicode_CheckExact(text.ptr())) return false;
      Py_ssize_t n = 0;
      const char* p = PyUnicode_AsUTF8AndSize(text.ptr(), &n);
      if (!p) {
        PyErr_Clear();
        return false;
      }
      return std::string_view(p, static_cast<std::size_t>(n)) == c.name;
    };
    // The item of `list` (its `key` when given) that is the name.
    auto in_list = [&](py::handle list, const core::py::Key* key) -> py::object {
      if (!list || !PyList_Check(list.ptr())) return {};
      for (py::handle item : list) {
        py::object text = !key                        ? py::reinterpret_borrow<py::object>(item)
                          : PyDict_Check(item.ptr()) ? core::py::lookup(item, *key)
                                                     : py::object();
        if (same(text)) return text;
      }
      return {};
    };
    py::object found;
    if (!c.declared.empty()) {
      const py::object& el = g_.list[c.declared[0].file].elements[c.declared[0].record];
      if (c.kind == "id") found = core::py::lookup(el, K->id);
      if (c.kind == "tag") found = core::py::lookup(el, K->tag);
      if (c.kind == "class") found = in_list(core::py::lookup(el, K->classes), nullptr);
    } else if (!c.styled.empty()) {
      found = in_list(core::py::lookup(g_.list[c.styled[0].file].rules[c.styled[0].record], K->targets), &K->name);
    } else if (!c.grabbed.empty()) {
      found = in_list(core::py::lookup(g_.list[c.grabbed[0].file].refs[c.grabbed[0].record], K->targets), &K->name);
    }
    if (same(found)) return found;
    return core::py::str_of(c.name);
  }

  py::list sites(const std::vector<AnchorPlan::Site>& list) {
    py::list out(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) PyList_SET_ITEM(out.ptr(), i, shared_site(list[i]).release().ptr());
    return out;
  }

  // A declared, styled or grabbed site shows only its record's values, so
  // each record's is made once; a used site also shows its `via`.
  py::object shared_site(const AnchorPlan::Site& s) {
    const GatheredFile& gf = g_.list[s.file];
    std::size_t at = 0;
    switch (s.kind) {
      case Kind::Declared: at = gf.elements_at; break;
      case Kind::Styled: at = gf.rules_at; break;
      case Kind::Grabbed: at = gf.refs_at; break;
      case Kind::UsedInRule:
      case Kind::UsedInElement: return site(s);
    }
    py::object& slot = shared_[at + s.record];
    if (!slot) slot = site(s);
    return slot;
  }

  const py::object& uid(const AnchorPlan::Site& s) {
    py::object& out = uids_[s.uid];
    if (out) return out;
    // A rule's uid that a winner shows already is that same str.
    if (rule_uids_ && (s.kind == Kind::Styled || s.kind == Kind::UsedInRule)) {
      const std::size_t at = g_.list[s.file].rules_at + s.record;
      if (at < rule_uids_->size()) out = (*rule_uids_)[at];
    }
    if (!out) out = core::py::str_of(plan_.uid_text(s, g_.view.files[s.file].key));
    return out;
  }

  py::object site(const AnchorPlan::Site& s) {
    const GatheredFile& gf = g_.list[s.file];
    const py::object& id = uid(s);
    switch (s.kind) {
      case Kind::Declared: {
        const py::object& el = gf.elements[s.record];
        return shapes_.make({&K->uid, &K->file, &K->tag, &K->line},
                            {id, gf.key, get_item(el, K->tag), get_item(el, K->start_line)});
      }
      case Kind::Styled: {
        const py::object& rule = gf.rules[s.record];
        const py::object selector = get_item(rule, K->selector), line = get_item(rule, K->start_line),
                         declarations = get_item(rule, K->declarations);
        if (s.at_context)
          return shapes_.make({&K->uid, &K->file, &K->selector, &K->line, &K->declarations, &K->at_context},
                              {id, gf.key, selector, line, declarations, get_item(rule, K->at_context)});
        return shapes_.make({&K->uid, &K->file, &K->selector, &K->line, &K->declarations},
                            {id, gf.key, selector, line, declarations});
      }
      case Kind::Grabbed: {
        const py::object& ref = gf.refs[s.record];
        return shapes_.make({&K->uid, &K->file, &K->api, &K->line},
                            {id, gf.key, get_item(ref, K->api), get_item(ref, K->line)});
      }
      case Kind::UsedInRule:
      case Kind::UsedInElement: {
        const auto v = static_cast<std::size_t>(s.via);
        if (!vias_[v]) vias_[v] = core::py::str_of(plan_.vias[v]);
        const py::object& rec = s.kind == Kind::UsedInRule ? gf.rules[s.record] : gf.elements[s.record];
        return shapes_.make({&K->uid, &K->file, &K->via, &K->line}, {id, gf.key, vias_[v], get_item(rec, K->start_line)});
      }
    }
    throw core::RuntimeError("a site of an unknown kind");
  }

  // One str per kind: a card's kind is one of four texts.
  const py::object& kind(std::string_view k) {
    for (auto& [text, obj] : kinds_)
      if (text == k) return obj;
    return kinds_.emplace_back(k, core::py::str_of(k)).second;
  }

  const AnchorPlan& plan_;
  const Gathered& g_;
  const RuleUids* rule_uids_;
  std::vector<py::object> uids_, vias_;
  std::vector<py::object> shared_;  // per record: its declared, styled or grabbed site
  std::vector<std::pair<std::string_view, py::object>> kinds_;
  Shapes shapes_;
};
}  // namespace

py::dict cards_of(AnchorPlan& plan, const Gathered& g, const RuleUids* rule_uids) {
  const core::py::GcPause no_gc;
  CardBuilder builder(plan, g, rule_uids);
  py::dict out;
  // The host's objects do not reuse the room the plan frees: it is handed
  // back in a few trims, each once enough of it is free.
  constexpr std::size_t kTrimBytes = std::size_t{4} << 20;
  std::size_t freed = 0;
  while (!plan.cards.empty()) {
    const AnchorPlan::Card& c = plan.cards.front();
    set_item(out, core::py::str_of(c.key()), builder.card(c));
    freed += sizeof(AnchorPlan::Card) + c.name.capacity() +
             sizeof(AnchorPlan::Site) * (c.declared.capacity() + c.styled.capacity() + c.grabbed.capacity() +
                                         c.used_by.capacity());
    plan.cards.pop_front();
    if (freed >= kTrimBytes) {
      ::malloc_trim(0);
      freed = 0;
    }
  }
  return out;
}

}  // namespace pinmark::bind
