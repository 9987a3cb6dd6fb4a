// The anchor plan's cards as host dicts, built from the records' own values.
#include <malloc.h>

#include <cassert>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/py/bridge.h"
#include "core/py/dict.h"
#include "core/py/fields.h"
#include "core/py/gc.h"
#include "core/py/strings.h"
#include "pinmark/bind/records.h"
#include "pinmark/bind/shapes.h"

namespace pinmark::bind {

using core::py::get_item;
using core::py::set_item;

namespace {
using Kind = AnchorPlan::SiteKind;

// Whether `text` is an exact str of this text.
bool exact_text(py::handle text, std::string_view want) {
  if (!text || !PyUnicode_CheckExact(text.ptr())) return false;
  Py_ssize_t n = 0;
  const char* p = PyUnicode_AsUTF8AndSize(text.ptr(), &n);
  if (!p) {
    PyErr_Clear();
    return false;
  }
  return std::string_view(p, static_cast<std::size_t>(n)) == want;
}

class CardBuilder {
 public:
  CardBuilder(const AnchorPlan& plan, const Gathered& g, RuleUids uids)
      : plan_(plan), g_(g), uids_(std::move(uids)), vias_(plan.vias.size()), shared_(g.records.size()) {
    uids_.resize(g.records.size());
  }

  // The card's key as a str a record holds already when one spells it (a
  // rule's selector such as "#main", a tag), a new str otherwise.
  py::object key(const AnchorPlan::Card& c) {
    const std::string text = c.key();
    py::object found;
    if (!c.styled.empty())
      found = core::py::lookup(g_.list[c.styled[0].file].rules[c.styled[0].record], K->selector);
    if (!exact_text(found, text) && c.kind == "tag" && !c.declared.empty())
      found = core::py::lookup(g_.list[c.declared[0].file].elements[c.declared[0].record], K->tag);
    if (exact_text(found, text)) return found;
    return core::py::str_of(text);
  }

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
  const Keys* const K = &keys();

  // The card's name as the str a record of its first site holds, when it
  // holds one; a new str otherwise (a name only a url() reference gives).
  py::object name(const AnchorPlan::Card& c) {
    auto same = [&](py::handle text) { return exact_text(text, c.name); };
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
    if (s.kind == Kind::UsedInRule || s.kind == Kind::UsedInElement) return site(s);
    py::object& slot = shared_[at(s)];
    if (!slot) slot = site(s);
    return slot;
  }

  // The site's record as a position in Gathered::records.
  std::size_t at(const AnchorPlan::Site& s) const {
    const GatheredFile& gf = g_.list[s.file];
    switch (s.kind) {
      case Kind::Declared:
      case Kind::UsedInElement: return gf.elements_at + s.record;
      case Kind::Styled:
      case Kind::UsedInRule: return gf.rules_at + s.record;
      case Kind::Grabbed: return gf.refs_at + s.record;
    }
    throw core::RuntimeError("a site of an unknown kind");
  }

  // The record's uid, one str for all its sites (a winning rule's is the one
  // its winners show), spelled from the line the site shows.
  const py::object& uid(const AnchorPlan::Site& s, py::handle line) {
    py::object& out = uids_[at(s)];
    if (out) return out;
    const std::string_view prefix = s.kind == Kind::Grabbed                                    ? "js"
                                    : s.kind == Kind::Styled || s.kind == Kind::UsedInRule ? "css"
                                                                                             : "html";
    const std::int64_t n = core::py::int64_field(line, "a site's line", "an int", false);
    out = core::py::str_of(site_uid(prefix, g_.view.files[s.file].key, n));
    return out;
  }

  py::object site(const AnchorPlan::Site& s) {
    const GatheredFile& gf = g_.list[s.file];
    switch (s.kind) {
      case Kind::Declared: {
        const py::object& el = gf.elements[s.record];
        const py::object line = get_item(el, K->start_line);
        return shapes_.make({&K->uid, &K->file, &K->tag, &K->line}, {uid(s, line), gf.key, get_item(el, K->tag), line});
      }
      case Kind::Styled: {
        const py::object& rule = gf.rules[s.record];
        const py::object selector = get_item(rule, K->selector), line = get_item(rule, K->start_line),
                         declarations = get_item(rule, K->declarations);
        const py::object& id = uid(s, line);
        if (s.at_context)
          return shapes_.make({&K->uid, &K->file, &K->selector, &K->line, &K->declarations, &K->at_context},
                              {id, gf.key, selector, line, declarations, get_item(rule, K->at_context)});
        return shapes_.make({&K->uid, &K->file, &K->selector, &K->line, &K->declarations},
                            {id, gf.key, selector, line, declarations});
      }
      case Kind::Grabbed: {
        const py::object& ref = gf.refs[s.record];
        const py::object api = get_item(ref, K->api), line = get_item(ref, K->line);
        return shapes_.make({&K->uid, &K->file, &K->api, &K->line}, {uid(s, line), gf.key, api, line});
      }
      case Kind::UsedInRule:
      case Kind::UsedInElement: {
        const auto v = static_cast<std::size_t>(s.via);
        if (!vias_[v]) {
          // One str per via text (a property or attribute name met again).
          py::object& text = via_texts_[plan_.vias[v]];
          if (!text) text = core::py::str_of(plan_.vias[v]);
          vias_[v] = text;
        }
        const py::object& rec = s.kind == Kind::UsedInRule ? gf.rules[s.record] : gf.elements[s.record];
        const py::object line = get_item(rec, K->start_line);
        return shapes_.make({&K->uid, &K->file, &K->via, &K->line}, {uid(s, line), gf.key, vias_[v], line});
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
  RuleUids uids_;  // per record: its uid, once made
  std::vector<py::object> vias_;
  core::py::ByText<py::object> via_texts_;  // keys view the plan's texts
  std::vector<py::object> shared_;  // per record: its declared, styled or grabbed site
  std::vector<std::pair<std::string_view, py::object>> kinds_;
  Shapes shapes_;
};
}  // namespace

py::dict cards_of(AnchorPlan& plan, const Gathered& g, RuleUids rule_uids) {
  const core::py::GcPause no_gc;
  CardBuilder builder(plan, g, std::move(rule_uids));
  py::dict out;
  // The host's objects do not reuse the room the plan frees: it is handed
  // back in a few trims, each once enough of it is free.
  constexpr std::size_t kTrimBytes = std::size_t{1} << 20;
  std::size_t freed = 0;
  while (!plan.cards.empty()) {
    const AnchorPlan::Card& c = plan.cards.front();
    set_item(out, builder.key(c), builder.card(c));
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
