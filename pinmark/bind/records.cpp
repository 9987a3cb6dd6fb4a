/*
 * Reads the caller's dict of file records into string views that can be used without touching host
 * objects, and writes the cascade's winners back into the same records. One Reader walks the files
 * and appends in step to the view, to the file list and to one flat block of records, so the
 * indexes in a winner address the view and the caller's objects alike. The views borrow their
 * bytes from strings held in `keep`, or from the view's arena. Winners' uids and the write-back
 * need the rules' lines and the declarations, so both come before release_records_view.
 */
#include "pinmark/bind/records.h"

#include <array>
#include <cassert>
#include <cstdint>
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
#include "pinmark/bind/shapes.h"

namespace pinmark::bind {

using core::py::get_item;
using core::py::set_item;

namespace {
// Null until init_keys has run; the reader and the write-back dereference it unchecked.
const Keys* K = nullptr;

// The kinds whose target name is read as text. For other kinds the name is fetched but its type is
// not checked.
bool names_handle(std::string_view kind) { return kind == "id" || kind == "class" || kind == "tag" || kind == "attr"; }

class Reader {
 public:
  Reader(Gathered& g, ViewFor purpose) : g_(g), purpose_(purpose) {}

  // The view returned points into the str's own cached UTF-8 buffer, so it lasts only as long as
  // the str, which is why a reference goes into `keep`.
  std::string_view text(py::handle s, const char* what) {
    if (!PyUnicode_Check(s.ptr())) core::py::wrong_type(s, what, "a str");
    // A text met again (a tag, a kind, a property, a shared value) is held once.
    PyObject*& recent = recent_[(reinterpret_cast<std::uintptr_t>(s.ptr()) >> 4) % recent_.size()];
    // The slot comes from the address without its low four bits, so neighbouring objects spread
    // over the table. Two strings that share a slot evict each other, which costs a second entry
    // in `keep` and nothing else. A remembered address cannot be reused by another str, since
    // `keep` holds the object.
    if (recent != s.ptr()) {
      g_.keep.push_back(py::reinterpret_borrow<py::object>(s));
      recent = s.ptr();
    }
    Py_ssize_t n = 0;
    if (const char* p = PyUnicode_AsUTF8AndSize(s.ptr(), &n)) return {p, static_cast<std::size_t>(n)};
    // A str with a lone surrogate has no UTF-8 form, so the call fails. The error is cleared, and
    // bytes made apart are stored in the arena for the view to point at.
    PyErr_Clear();
    return g_.view.arena.emplace_back(core::py::utf8(s));
  }

  static std::int64_t integer(py::handle v, const char* what) {
    return core::py::int64_field(v, what, "an int", false);
  }

  // Each item of a record's list under `key`.
  template <typename F>
  static void each_listed(py::handle list, const core::py::Key& key, F&& f) {
    // A str can be iterated too: without this check "abc" would be read as three items.
    if (!PyList_Check(list.ptr()) && !PyTuple_Check(list.ptr()))
      throw core::TypeError("a record's " + core::py::utf8(key) + " must be a list");
    for (py::handle item : list) f(item);
  }

  // Fills `out` and `objects` in the same order, so a declaration index found through the views
  // also picks the matching pair of objects.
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
      // An id that is present but empty keeps its value and is marked as not truthy, which tells
      // it apart from a missing id.
      v.id_truthy = !v.id->empty();
    }
    if (py::object classes = core::py::lookup(el, K->classes)) {
      if (!PyList_Check(classes.ptr()) && !PyTuple_Check(classes.ptr()))
        throw core::TypeError("an element's classes must be a list");
      for (py::handle c : classes) v.classes.push_back(text(c, "a class"));
    }
    if (py::object tag = core::py::lookup(el, K->tag)) v.tag = text(tag, "an element's tag");
    if (py::object attrs = core::py::lookup(el, K->attrs)) pairs(attrs, "an element's attrs", v.attrs);
    // Only the join reads the line and whether an `effective` map is there. It fetches tag and
    // start_line with get_item, where the matcher's reading takes every key as optional.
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
        // A kind that is not a str still yields an empty entry, so positions here match the
        // record's own list.
        out.push_back({});
        return;
      }
      const std::string_view k = text(kind, "a target's kind");
      out.push_back({k, names_handle(k) ? text(name, "a handle name") : std::string_view()});
    });
    return out;
  }

  // Adds one entry each to the file's rules, its declarations and the flat records, so one rule
  // index fits all three. Adding to one without the others would pair winners with the wrong rule.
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
    // The api and line are fetched only when some target names a handle, and once is enough. A
    // lookup without such a target is accepted with neither key; the api value itself is dropped.
    for (const auto& t : r.targets) {
      if (!names_handle(t.kind)) continue;
      get_item(ref, K->api);
      r.line = integer(get_item(ref, K->line), "a lookup's line");
      break;
    }
    g_.records.push_back(py::reinterpret_borrow<py::object>(ref));
  }

  // The order elements, rules, lookups is fixed, because each run ends where the next begins. With
  // two elements, three rules and one lookup in the first file, the starts are 0, 2 and 5, and the
  // next file starts at 6.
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
    // Returning after refs_at is set leaves the cascade an empty run of lookups.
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
  // A second call keeps the existing table, so references from keys() stay valid.
  if (!K) K = new Keys();  // kept for the process: the functions use it until exit
}

Gathered gather(py::handle files, ViewFor purpose) {
  core::py::dict_arg(files, "files");
  Gathered g;
  Reader reader(g, purpose);
  PyObject *k, *rec;
  Py_ssize_t pos = 0;
  while (PyDict_Next(files.ptr(), &pos, &k, &rec)) reader.file(k, rec);
  // Spans are cut only now, since the vector may have moved its block while it grew.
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

// The result's texts are owned by `g`, which must outlive it. No file or record is added to `g`.
ElementView element_of(Gathered& g, py::handle element) {
  core::py::dict_arg(element, "element");
  return Reader(g, ViewFor::Cascade).element(element);
}

namespace {
// Per record: for a rule, the {uid, value} site each of its declarations
// shows as a winner, made once: every element the declaration wins shows
// that one site.
using WinnerSites = std::vector<std::vector<py::object>>;

// A winner shows the declaration's own property and value objects. Maps of
// one order of properties share one key table (and so do the cards' copies
// of them).
py::object effective_of(const Gathered& g, const std::vector<CascadeWinner>& winners, const RuleUids& rule_uids,
                        WinnerSites& rule_sites, Shapes& shapes, core::py::KeyOrders& orders) {
  // Borrowed pointers: the declarations own the properties and `rule_sites` owns the sites.
  std::vector<PyObject*> props, sites;
  props.reserve(winners.size());
  sites.reserve(winners.size());
  for (const CascadeWinner& w : winners) {
    const GatheredFile& gf = g.list[w.file];
    const std::size_t at = gf.rules_at + w.rule;
    const auto& decls = gf.decls[w.rule];
    std::vector<py::object>& made = rule_sites[at];
    // An empty list means no winner has shown this rule yet. It is sized once, with null for each
    // site not yet made.
    if (made.empty()) made.resize(decls.size());
    const auto& [prop, value] = decls[w.declaration];
    py::object& site = made[w.declaration];
    if (!site) site = shapes.make({&K->uid, &K->value}, {rule_uids[at], value});
    props.push_back(prop.ptr());
    sites.push_back(site.ptr());
  }
  if (const core::py::DictLayout* layout = orders.find(props))
    return py::reinterpret_steal<py::object>(layout->make(sites.data()));
  py::dict effective;
  for (std::size_t i = 0; i < props.size(); ++i) set_item(effective, props[i], sites[i]);
  return effective;
}
}  // namespace

RuleUids winning_rule_uids(const Gathered& g, const CascadeResult& result) {
  RuleUids uids(g.records.size());
  for (const auto& file : result.winners)
    for (const auto& element : file)
      for (const CascadeWinner& w : element) {
        // With rules_at 2, rule 1 of the file has its uid in slot 3.
        py::object& uid = uids[g.list[w.file].rules_at + w.rule];
        if (uid) continue;
        const FileView& fv = g.view.files[w.file];
        uid = core::py::str_of(site_uid("css", fv.key, fv.rules[w.rule].line));
      }
  return uids;
}

void write_back_effective(const Gathered& g, const CascadeResult& result, const RuleUids& rule_uids) {
  // The winners' raw bytes serve as a map key below. Padding in the struct could make equal
  // winners differ.
  static_assert(sizeof(CascadeWinner) == 3 * sizeof(std::uint32_t));
  const core::py::GcPause no_gc;
  WinnerSites rule_sites(g.records.size());
  // Elements won by the same declarations, in the same order, show one map.
  std::unordered_map<std::string, py::object> maps;
  Shapes shapes;
  core::py::KeyOrders orders;
  for (std::size_t f = 0; f < g.list.size(); ++f) {
    const GatheredFile& gf = g.list[f];
    for (std::size_t e = 0; e < gf.elements.size(); ++e) {
      py::handle d = gf.elements[e];
      // Setting a key that is already present would keep its old place in the dict, so it is
      // removed first.
      core::py::discard(d, K->effective);
      const auto& winners = result.winners[f][e];
      if (winners.empty()) continue;
      // Two winners give a 24-byte key. Elements with equal keys receive the same dict object, so
      // a later change through one element shows in the others.
      py::object& map = maps[std::string(reinterpret_cast<const char*>(winners.data()),
                                         winners.size() * sizeof(CascadeWinner))];
      if (!map) map = effective_of(g, winners, rule_uids, rule_sites, shapes, orders);
      set_item(d, K->effective, map);
    }
  }
}

// Swapping with an empty deque gives back the storage as well as the references.
void release_texts(Gathered& g) { decltype(g.keep)().swap(g.keep); }

// The spans stay valid, as the flat records are not touched. A swap is used because clear() would
// keep each vector's capacity.
void release_records_view(Gathered& g) {
  for (FileView& f : g.view.files) {
    std::vector<ElementView>().swap(f.elements);
    std::vector<RuleView>().swap(f.rules);
    std::vector<RefView>().swap(f.refs);
  }
  for (GatheredFile& f : g.list) decltype(f.decls)().swap(f.decls);
}

}  // namespace pinmark::bind
