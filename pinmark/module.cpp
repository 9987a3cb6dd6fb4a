// pinmark: the web anchor index. Binds the scanners, the embedded-region
// search, the cascade, the anchor join, the drivers, the command line and the
// module's constants and compiled patterns.
//
// The records a directory run returns are the caller's Python objects: the
// stat cache holds them, later runs hand back the very same ones, and the
// cascade writes `effective` into them. The scanning, the walk, the cascade
// and the join run in C++ over JSON values without the GIL; this layer reads
// what they need out of the records and writes the results back in place.
#include <pybind11/pybind11.h>

#include <unordered_set>

#include "core/depth.h"
#include "core/errors.h"
#include "core/py/bridge.h"
#include "core/tree.h"
#include "pinmark/anchors.h"
#include "pinmark/cascade.h"
#include "pinmark/cli.h"
#include "pinmark/css_shape.h"
#include "pinmark/driver.h"
#include "pinmark/html.h"
#include "pinmark/patterns.h"
#include "pinmark/regions.h"
#include "pinmark/script.h"
#include "pinmark/stylesheet.h"

namespace py = pybind11;
using core::py::to_python;

namespace {

// A text argument: str only (bytes would otherwise be taken as UTF-8).
std::string text_arg(py::handle obj, const char* what) {
  if (!PyUnicode_Check(obj.ptr()))
    throw core::TypeError(std::string(what) + " must be str, not " + Py_TYPE(obj.ptr())->tp_name);
  Py_ssize_t n = 0;
  const char* p = PyUnicode_AsUTF8AndSize(obj.ptr(), &n);
  if (!p) throw py::error_already_set();
  return std::string(p, static_cast<std::size_t>(n));
}

// Runs the C++ work without the GIL.
template <typename F>
auto nogil(F&& f) {
  py::gil_scoped_release release;
  return f();
}

std::int64_t counter_value(py::handle counter) {
  py::object v = counter[py::int_(0)];
  if (!PyLong_Check(v.ptr())) throw core::TypeError("counter[0] must be an int");
  return v.cast<std::int64_t>();
}

[[noreturn]] void raise_current() { throw py::error_already_set(); }

// Interned record keys, made once and kept for the process.
struct Keys {
#define KEY(n) py::object n = py::reinterpret_steal<py::object>(PyUnicode_InternFromString(#n));
  KEY(elements) KEY(rules) KEY(js_refs) KEY(id) KEY(classes) KEY(tag) KEY(attrs) KEY(start_line)
  KEY(effective) KEY(selector) KEY(targets) KEY(declarations) KEY(at_context) KEY(api) KEY(line)
  KEY(path) KEY(schema) KEY(root) KEY(files) KEY(anchors) KEY(kind) KEY(name) KEY(uid) KEY(value)
#undef KEY
};
const Keys* K = nullptr;

// A str as UTF-8. File names the host decoded with surrogate escapes keep
// their lone surrogates (encoded as such), so they come back unchanged.
std::string utf8_pass(py::handle s) {
  Py_ssize_t n = 0;
  if (const char* p = PyUnicode_AsUTF8AndSize(s.ptr(), &n)) return std::string(p, static_cast<std::size_t>(n));
  PyErr_Clear();
  PyObject* b = PyUnicode_AsEncodedString(s.ptr(), "utf-8", "surrogatepass");
  if (!b) raise_current();
  auto bytes = py::reinterpret_steal<py::object>(b);
  return std::string(PyBytes_AS_STRING(b), static_cast<std::size_t>(PyBytes_GET_SIZE(b)));
}

py::object str_pass(const std::string& s) {
  PyObject* o = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogatepass");
  if (!o) raise_current();
  return py::reinterpret_steal<py::object>(o);
}

void set_item(py::handle d, py::handle key, py::handle value) {
  if (PyDict_SetItem(d.ptr(), key.ptr(), value.ptr()) != 0) raise_current();
}

// JSON values -> host values; strings may carry the surrogates of file names.
py::object to_py(const core::Json& v) {
  core::DepthGuard guard;
  if (v.is_string()) return str_pass(v.get_ref<const std::string&>());
  if (v.is_array()) {
    py::list out(v.size());
    std::size_t i = 0;
    for (const auto& x : v) PyList_SET_ITEM(out.ptr(), i++, to_py(x).release().ptr());
    return out;
  }
  if (v.is_object() && core::is_tuple(v)) {
    const core::Json& items = core::tagged_items(v);
    py::tuple out(items.size());
    std::size_t i = 0;
    for (const auto& x : items) PyTuple_SET_ITEM(out.ptr(), i++, to_py(x).release().ptr());
    return out;
  }
  if (v.is_object() && !core::is_set(v)) {
    py::dict out;
    for (const auto& kv : v.items()) set_item(out, str_pass(kv.key()), to_py(kv.value()));
    return out;
  }
  return to_python(v);
}

void require_dict(py::handle v, const char* what) {
  if (!PyDict_Check(v.ptr()))
    throw core::TypeError(std::string(what) + " must be a dict, not " + Py_TYPE(v.ptr())->tp_name);
}

PyObject* lookup(py::handle d, const py::object& key) {
  PyObject* v = PyDict_GetItemWithError(d.ptr(), key.ptr());
  if (!v && PyErr_Occurred()) raise_current();
  return v;
}

// What the cascade and the join read of a `files` map, as views into the
// caller's own strings (kept alive here, so the C++ work can run without the
// GIL), and the caller's objects in the same order: the cascade's winners are
// written back into the element records, and the cards' sites are built from
// the records' own values.
struct GatheredFile {
  py::object key;
  std::vector<py::object> elements, rules, refs;
  // Per rule, its declarations' (property, value) objects in map order.
  std::vector<std::vector<std::pair<py::object, py::object>>> decls;
};
struct Gathered {
  pinmark::ProjectView view;
  std::vector<GatheredFile> list;
  std::vector<py::object> keep;
};

// Holds off the host's cycle collector while many acyclic containers are
// made: each collection would walk the whole growing heap for nothing.
class NoCycleCollection {
 public:
  NoCycleCollection() : was_enabled_(PyGC_Disable() == 1) {}
  ~NoCycleCollection() {
    if (was_enabled_) PyGC_Enable();
  }
  NoCycleCollection(const NoCycleCollection&) = delete;
  NoCycleCollection& operator=(const NoCycleCollection&) = delete;

 private:
  bool was_enabled_;
};

class Reader {
 public:
  Reader(Gathered& g, pinmark::ViewFor purpose) : g_(g), purpose_(purpose) {}

  std::string_view text(py::handle s, const char* what) {
    if (!PyUnicode_Check(s.ptr()))
      throw core::TypeError(std::string(what) + " must be a str, not " + Py_TYPE(s.ptr())->tp_name);
    g_.keep.push_back(py::reinterpret_borrow<py::object>(s));
    Py_ssize_t n = 0;
    if (const char* p = PyUnicode_AsUTF8AndSize(s.ptr(), &n)) return {p, static_cast<std::size_t>(n)};
    PyErr_Clear();
    return g_.view.arena.emplace_back(utf8_pass(s));
  }

  static std::int64_t integer(py::handle v, const char* what) {
    if (!PyLong_Check(v.ptr()) || PyBool_Check(v.ptr()))
      throw core::TypeError(std::string(what) + " must be an int, not " + Py_TYPE(v.ptr())->tp_name);
    int overflow = 0;
    const long long x = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
    if (overflow) throw core::OverflowError(std::string(what) + " does not fit in 64 bits");
    return x;
  }

  static bool truth(PyObject* v) {
    const int t = PyObject_IsTrue(v);
    if (t < 0) raise_current();
    return t != 0;
  }

  // A value that may be absent or none: nullptr then.
  static PyObject* optional(py::handle record, const py::object& key) {
    PyObject* v = lookup(record, key);
    return v == Py_None ? nullptr : v;
  }

  static py::handle need(py::handle record, const py::object& key) {
    PyObject* v = lookup(record, key);
    if (!v) {
      PyErr_SetObject(PyExc_KeyError, key.ptr());
      raise_current();
    }
    return v;
  }

  // Each item of a record's list under `key`; absent or none reads as empty.
  template <typename F>
  static void each_listed(py::handle list, const py::object& key, F&& f) {
    if (!PyList_Check(list.ptr()) && !PyTuple_Check(list.ptr()))
      throw core::TypeError("a record's " + utf8_pass(key) + " must be a list");
    for (py::handle item : list) f(item);
  }

  void pairs(py::handle map, const char* what, std::vector<std::pair<std::string_view, std::string_view>>& out,
             std::vector<std::pair<py::object, py::object>>* objects = nullptr) {
    require_dict(map, what);
    out.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(map.ptr())));
    PyObject *k, *v;
    Py_ssize_t pos = 0;
    while (PyDict_Next(map.ptr(), &pos, &k, &v)) {
      out.emplace_back(text(k, what), text(v, what));
      if (objects) objects->emplace_back(py::reinterpret_borrow<py::object>(k), py::reinterpret_borrow<py::object>(v));
    }
  }

  pinmark::ElementView element(py::handle el) {
    require_dict(el, "an element");
    pinmark::ElementView v;
    if (PyObject* id = optional(el, K->id)) {
      v.id = text(id, "an element's id");
      v.id_truthy = !v.id->empty();
    }
    if (PyObject* classes = optional(el, K->classes)) {
      if (!PyList_Check(classes) && !PyTuple_Check(classes)) throw core::TypeError("an element's classes must be a list");
      for (py::handle c : py::handle(classes)) v.classes.push_back(text(c, "a class"));
    }
    if (PyObject* tag = optional(el, K->tag)) v.tag = text(tag, "an element's tag");
    if (PyObject* attrs = optional(el, K->attrs)) pairs(attrs, "an element's attrs", v.attrs);
    if (purpose_ == pinmark::ViewFor::Join) {
      if (!v.tag) v.tag = text(need(el, K->tag), "an element's tag");
      v.line = integer(need(el, K->start_line), "an element's start_line");
      PyObject* eff = lookup(el, K->effective);
      v.has_effective = eff && truth(eff);
    }
    return v;
  }

  std::vector<pinmark::TargetView> targets(py::handle record) {
    std::vector<pinmark::TargetView> out;
    each_listed(need(record, K->targets), K->targets, [&](py::handle t) {
      require_dict(t, "a target");
      py::handle kind = need(t, K->kind);
      py::handle name = need(t, K->name);
      if (!PyUnicode_Check(kind.ptr())) {
        out.push_back({});
        return;
      }
      const std::string_view k = text(kind, "a target's kind");
      const bool handle = k == "id" || k == "class" || k == "tag" || k == "attr";
      out.push_back({k, handle ? text(name, "a handle name") : std::string_view()});
    });
    return out;
  }

  void file(py::handle key, py::handle rec) {
    require_dict(rec, "a file record");
    const bool join = purpose_ == pinmark::ViewFor::Join;
    GatheredFile& gf = g_.list.emplace_back();
    pinmark::FileView& fv = g_.view.files.emplace_back();
    gf.key = py::reinterpret_borrow<py::object>(key);
    fv.key = text(key, "a file key");
    if (PyObject* list = optional(rec, K->elements))
      each_listed(list, K->elements, [&](py::handle el) {
        fv.elements.push_back(element(el));
        gf.elements.push_back(py::reinterpret_borrow<py::object>(el));
      });
    if (PyObject* list = optional(rec, K->rules))
      each_listed(list, K->rules, [&](py::handle rule) {
        require_dict(rule, "a rule");
        pinmark::RuleView& r = fv.rules.emplace_back();
        PyObject* ctx = lookup(rule, K->at_context);
        r.in_at_rule = ctx && truth(ctx);
        r.selector = text(need(rule, K->selector), "a rule's selector");
        pairs(need(rule, K->declarations), "a rule's declarations", r.declarations, &gf.decls.emplace_back());
        r.line = integer(need(rule, K->start_line), "a rule's start_line");
        if (join) r.targets = targets(rule);
        gf.rules.push_back(py::reinterpret_borrow<py::object>(rule));
      });
    if (!join) return;
    if (PyObject* list = optional(rec, K->js_refs))
      each_listed(list, K->js_refs, [&](py::handle ref) {
        require_dict(ref, "a lookup");
        pinmark::RefView& r = fv.refs.emplace_back();
        r.targets = targets(ref);
        for (const auto& t : r.targets) {
          if (t.kind != "id" && t.kind != "class" && t.kind != "tag" && t.kind != "attr") continue;
          need(ref, K->api);
          r.line = integer(need(ref, K->line), "a lookup's line");
          break;
        }
        gf.refs.push_back(py::reinterpret_borrow<py::object>(ref));
      });
  }

 private:
  Gathered& g_;
  pinmark::ViewFor purpose_;
};

Gathered gather(py::handle files, pinmark::ViewFor purpose) {
  require_dict(files, "files");
  Gathered g;
  Reader reader(g, purpose);
  PyObject *k, *rec;
  Py_ssize_t pos = 0;
  while (PyDict_Next(files.ptr(), &pos, &k, &rec)) reader.file(k, rec);
  return g;
}

// Replaces each caller element's `effective` with its winners (removing it
// when there are none), so the key comes last in the record. A winner shows
// the declaration's own property and value objects.
void write_back_effective(const Gathered& g, const pinmark::CascadeResult& result) {
  const NoCycleCollection no_gc;
  std::vector<std::vector<py::object>> uids(g.list.size());
  for (std::size_t f = 0; f < g.list.size(); ++f) {
    const GatheredFile& gf = g.list[f];
    for (std::size_t e = 0; e < gf.elements.size(); ++e) {
      PyObject* d = gf.elements[e].ptr();
      const int has = PyDict_Contains(d, K->effective.ptr());
      if (has < 0) raise_current();
      if (has && PyDict_DelItem(d, K->effective.ptr()) != 0) raise_current();
      const auto& winners = result.winners[f][e];
      if (winners.empty()) continue;
      py::dict effective;
      for (const pinmark::CascadeWinner& w : winners) {
        auto& file_uids = uids[w.file];
        if (file_uids.empty()) file_uids.resize(g.list[w.file].rules.size());
        py::object& uid = file_uids[w.rule];
        if (!uid) {
          const pinmark::FileView& fv = g.view.files[w.file];
          uid = str_pass(pinmark::site_uid("css", fv.key, fv.rules[w.rule].line));
        }
        const auto& [prop, value] = g.list[w.file].decls[w.rule][w.declaration];
        py::dict site;
        set_item(site, K->uid, uid);
        set_item(site, K->value, value);
        set_item(effective, prop, site);
      }
      set_item(d, K->effective, effective);
    }
  }
}

// The cards of a join plan, built from the caller's records: a site shows
// the record's own values (its tag, selector, declaration map, api, line).
py::dict cards_to_py(const pinmark::AnchorPlan& plan, const Gathered& g) {
  const NoCycleCollection no_gc;
  using Kind = pinmark::AnchorPlan::SiteKind;
  std::vector<py::object> uids(plan.uids.size()), vias(plan.vias.size());
  py::str uid_key("uid"), file_key("file"), via_key("via");
  auto field = [](const py::object& rec, const py::object& key) {
    PyObject* v = lookup(rec, key);
    if (!v) {  // the record changed under the join
      PyErr_SetObject(PyExc_KeyError, key.ptr());
      raise_current();
    }
    return py::handle(v);
  };
  auto site = [&](const pinmark::AnchorPlan::Site& s) {
    const GatheredFile& gf = g.list[s.file];
    py::dict out;
    if (!uids[s.uid]) uids[s.uid] = str_pass(plan.uids[s.uid]);
    set_item(out, uid_key, uids[s.uid]);
    set_item(out, file_key, gf.key);
    switch (s.kind) {
      case Kind::Declared: {
        const py::object& el = gf.elements[s.record];
        set_item(out, K->tag, field(el, K->tag));
        set_item(out, K->line, field(el, K->start_line));
        break;
      }
      case Kind::Styled: {
        const py::object& rule = gf.rules[s.record];
        set_item(out, K->selector, field(rule, K->selector));
        set_item(out, K->line, field(rule, K->start_line));
        set_item(out, K->declarations, field(rule, K->declarations));
        if (plan.rule_has_context[s.file][s.record]) set_item(out, K->at_context, field(rule, K->at_context));
        break;
      }
      case Kind::Grabbed: {
        const py::object& ref = gf.refs[s.record];
        set_item(out, K->api, field(ref, K->api));
        set_item(out, K->line, field(ref, K->line));
        break;
      }
      case Kind::UsedInRule:
      case Kind::UsedInElement: {
        const auto v = static_cast<std::size_t>(s.via);
        if (!vias[v]) vias[v] = str_pass(plan.vias[v]);
        set_item(out, via_key, vias[v]);
        const py::object& rec = s.kind == Kind::UsedInRule ? gf.rules[s.record] : gf.elements[s.record];
        set_item(out, K->line, field(rec, K->start_line));
        break;
      }
    }
    return out;
  };
  auto sites = [&](const std::vector<pinmark::AnchorPlan::Site>& list) {
    py::list out(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) PyList_SET_ITEM(out.ptr(), i, site(list[i]).release().ptr());
    return out;
  };
  py::str name_key("name"), kind_key("kind"), declared_key("declared"), styled_key("styled"),
      grabbed_key("grabbed"), used_key("used_by");
  py::dict out;
  for (const auto& c : plan.cards) {
    py::dict card;
    set_item(card, name_key, str_pass(c.name));
    set_item(card, kind_key, str_pass(c.kind));
    set_item(card, declared_key, sites(c.declared));
    set_item(card, styled_key, sites(c.styled));
    set_item(card, grabbed_key, sites(c.grabbed));
    if (c.has_used_by && c.used_by_first) set_item(card, used_key, sites(c.used_by));
    if (c.effective_from) {
      const py::object& el = g.list[c.effective_from->first].elements[c.effective_from->second];
      py::handle eff = field(el, K->effective);
      // A copy: the card must not change when the element's winners do.
      PyObject* copy = PyDict_Check(eff.ptr()) ? PyDict_Copy(eff.ptr()) : eff.inc_ref().ptr();
      if (!copy) raise_current();
      set_item(card, K->effective, py::reinterpret_steal<py::object>(copy));
    }
    if (c.has_used_by && !c.used_by_first) set_item(card, used_key, sites(c.used_by));
    set_item(out, str_pass(c.key), card);
  }
  return out;
}

std::vector<std::string> str_list(py::handle seq, const char* what) {
  std::vector<std::string> out;
  for (py::handle t : seq) {
    if (!PyUnicode_Check(t.ptr())) throw core::TypeError(std::string(what) + " must be str");
    out.push_back(utf8_pass(t));
  }
  return out;
}

py::object fs_str(py::handle path, const char* what) {
  py::object p = py::module_::import("os").attr("fspath")(path);
  if (!PyUnicode_Check(p.ptr()))
    throw core::TypeError(std::string(what) + " must be a str or a path object, not " + Py_TYPE(p.ptr())->tp_name);
  return p;
}

std::string fs_bytes(py::handle path) {
  PyObject* b = PyUnicode_EncodeFSDefault(path.ptr());
  if (!b) raise_current();
  auto bytes = py::reinterpret_steal<py::object>(b);
  std::string out(PyBytes_AS_STRING(b), static_cast<std::size_t>(PyBytes_GET_SIZE(b)));
  // The system calls would see a shorter path.
  if (out.find('\0') != std::string::npos) throw core::ValueError("embedded null byte");
  return out;
}

py::object fs_decode(const std::string& s) {
  PyObject* o = PyUnicode_DecodeFSDefaultAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
  if (!o) raise_current();
  return py::reinterpret_steal<py::object>(o);
}

// One warning line on stderr per link the walk left out.
void warn_outside(const std::vector<std::string>& keys) {
  if (keys.empty()) return;
  py::object err = py::module_::import("sys").attr("stderr");
  for (const std::string& key : keys) err.attr("write")(fs_decode(pinmark::outside_link_warning(key) + "\n"));
  err.attr("flush")();
}

// A cache entry whose stat key equals `stat_key`: its record (a borrowed
// reference, Py_None included); nullptr for a miss.
PyObject* cached_record(PyObject* entry, PyObject* stat_key) {
  if (!entry) return nullptr;
  PyObject* first;
  PyObject* second;
  if (PyTuple_Check(entry) && PyTuple_GET_SIZE(entry) == 2) {
    first = PyTuple_GET_ITEM(entry, 0);
    second = PyTuple_GET_ITEM(entry, 1);
  } else if (PyList_Check(entry) && PyList_GET_SIZE(entry) == 2) {
    first = PyList_GET_ITEM(entry, 0);
    second = PyList_GET_ITEM(entry, 1);
  } else {
    return nullptr;
  }
  const int same = PyObject_RichCompareBool(first, stat_key, Py_EQ);
  if (same < 0) raise_current();
  return same ? second : nullptr;
}

py::dict analyze_directory(py::object root, py::object cache) {
  const py::object root_str = fs_str(root, "root");
  const bool cached = !cache.is_none();
  if (cached) require_dict(cache, "cache");
  const std::string root_bytes = fs_bytes(root_str);
  std::vector<pinmark::WalkedFile> walked;
  std::vector<std::string> outside;
  {
    py::gil_scoped_release nogil;
    walked = pinmark::walk_web_files(root_bytes, &outside);
  }
  warn_outside(outside);
  // Cache lookups first; only the misses are read and scanned.
  std::vector<py::object> keys, stat_keys, records(walked.size());
  std::vector<const pinmark::WalkedFile*> misses;
  keys.reserve(walked.size());
  stat_keys.reserve(walked.size());
  for (std::size_t i = 0; i < walked.size(); ++i) {
    keys.push_back(fs_decode(walked[i].key));
    stat_keys.push_back(py::make_tuple(walked[i].mtime_ns, walked[i].size));
    PyObject* hit = cached ? cached_record(lookup(cache, keys[i]), stat_keys[i].ptr()) : nullptr;
    if (hit) records[i] = py::reinterpret_borrow<py::object>(hit);
    else misses.push_back(&walked[i]);
  }
  std::vector<pinmark::FileOutcome> outcomes;
  {
    py::gil_scoped_release nogil;
    outcomes = pinmark::analyze_files(misses);
  }
  const NoCycleCollection no_gc;
  py::dict files;
  std::unordered_set<std::size_t> present;
  for (std::size_t i = 0, m = 0; i < walked.size(); ++i) {
    if (!records[i]) {
      pinmark::FileOutcome& o = outcomes[m++];
      using Kind = pinmark::FileOutcome::Kind;
      if (o.kind == Kind::Unreadable) continue;
      if (o.kind == Kind::Failed) std::rethrow_exception(o.error);
      if (o.kind == Kind::OverBudget) {
        // Not cached either, so the next run warns again.
        py::module_::import("sys").attr("stderr").attr("write")(
            py::str("pinmark: {}: left out of the anchor index ({})\n").format(keys[i], o.reason));
        continue;
      }
      if (o.kind == Kind::Record) {
        // The key stands in for the path the C++ record holds: a file name
        // that is not UTF-8 is only a str in the host's escaped form.
        o.record["path"] = "";
        records[i] = to_py(o.record);
        o.record = nullptr;
        set_item(records[i], K->path, keys[i]);  // the key itself, in the record's first place
      } else {
        records[i] = py::none();
      }
      if (cached) set_item(cache, keys[i], py::make_tuple(stat_keys[i], records[i]));
    }
    present.insert(i);
    if (!records[i].is_none()) set_item(files, keys[i], records[i]);
  }
  if (cached) {
    py::set kept;
    for (std::size_t i : present) kept.add(keys[i]);
    std::vector<py::object> stale;
    PyObject *k, *v;
    Py_ssize_t pos = 0;
    while (PyDict_Next(cache.ptr(), &pos, &k, &v)) {
      const int has = PySet_Contains(kept.ptr(), k);
      if (has < 0) raise_current();
      if (!has) stale.push_back(py::reinterpret_borrow<py::object>(k));
    }
    for (const py::object& key : stale)
      if (PyDict_DelItem(cache.ptr(), key.ptr()) != 0) raise_current();
  }
  Gathered g = gather(files, pinmark::ViewFor::Join);
  pinmark::CascadeResult winners;
  pinmark::AnchorPlan plan;
  {
    py::gil_scoped_release nogil;
    winners = pinmark::cascade(g.view);
    // The join copies the winners this run gives, whatever the records held.
    for (std::size_t f = 0; f < g.view.files.size(); ++f)
      for (std::size_t e = 0; e < g.view.files[f].elements.size(); ++e)
        g.view.files[f].elements[e].has_effective = !winners.winners[f][e].empty();
    plan = pinmark::plan_anchors(g.view);
  }
  write_back_effective(g, winners);
  py::dict doc;
  set_item(doc, K->schema, py::str(std::string(pinmark::SCHEMA)));
  set_item(doc, K->root, str_pass(pinmark::normal_path(utf8_pass(root_str))));
  set_item(doc, K->files, files);
  set_item(doc, K->anchors, cards_to_py(plan, g));
  return doc;
}

void run_main() {
  auto argparse = py::module_::import("argparse");
  py::object ap = argparse.attr("ArgumentParser")(
      py::arg("description") = "Build the frontend anchor IR (declare/style/grab).");
  ap.attr("add_argument")("path", py::arg("help") = "a file or directory");
  ap.attr("add_argument")("--out", py::arg("default") = "pinmark_fileIR.json",
                          py::arg("help") = "output json (default: pinmark_fileIR.json)");
  ap.attr("add_argument")("--pretty", py::arg("action") = "store_true");
  py::object args = ap.attr("parse_args")();
  py::object path = args.attr("path"), out = args.attr("out");
  const std::string path_bytes = fs_bytes(fs_str(path, "path"));
  const std::string out_bytes = fs_bytes(fs_str(out, "--out"));
  const bool pretty = PyObject_IsTrue(args.attr("pretty").ptr()) == 1;
  pinmark::cli::Counts counts{};
  {
    py::gil_scoped_release nogil;
    counts = pinmark::cli::run(path_bytes, out_bytes, pretty);
  }
  warn_outside(counts.outside);
  py::print(py::str("pinmark: {} file(s) with frontend content, {} anchors -> {}")
                .format(counts.files, counts.anchors, out));
}

}  // namespace

PYBIND11_MODULE(pinmark, m) {
  core::py::register_errors();
  K = new Keys();  // kept for the process: the functions use it until exit
  // Node objects that _tag_and_attrs takes are langpack's type.
  py::module_::import("langpack");
  m.doc() = "Web anchor index: where each HTML handle is declared, styled and looked up, with cascade winners.";

  m.attr("_MIN_EMBED") = pinmark::MIN_EMBED;
  py::set exts;
  for (std::string_view e : pinmark::WEB_EXTS) exts.add(py::str(e.data(), e.size()));
  m.attr("_WEB_EXTS") = exts;
  py::dict prefix;
  for (const auto& [k, v] : pinmark::KEY_PREFIX) prefix[py::str(k.data(), k.size())] = py::str(v.data(), v.size());
  m.attr("_KEY_PREFIX") = prefix;

  const int host_dotall = py::module_::import("re").attr("DOTALL").cast<int>();
  for (const auto& p : pinmark::PATTERNS)
    m.attr(std::string(p.name).c_str()) =
        core::py::compile_pattern(std::string(p.text), (p.flags & core::Regex::DOTALL) ? host_dotall : 0);

  m.def("_css_shaped", [](py::handle text) {
    const std::string s = text_arg(text, "text");
    return nogil([&] { return pinmark::_css_shaped(s); });
  }, py::arg("text"));

  m.def("_string_content", [](py::handle text) {
    const std::string s = text_arg(text, "text");
    return py::str(nogil([&] { return pinmark::_string_content(s); }));
  }, py::arg("text"));

  m.def("_classify_region", [](py::handle text) -> py::object {
    const std::string s = text_arg(text, "text");
    const std::string_view kind = nogil([&] { return pinmark::_classify_region(s); });
    if (kind.empty()) return py::none();
    return py::str(kind.data(), kind.size());
  }, py::arg("text"));

  m.def("_embedded_regions", [](py::handle source_text) {
    const std::string s = text_arg(source_text, "source_text");
    return to_python(nogil([&] { return pinmark::regions_to_json(pinmark::_embedded_regions(s)); }));
  }, py::arg("source_text"));

  m.def("parse_selector", [](py::handle selector) {
    const std::string s = text_arg(selector, "selector");
    return to_python(nogil([&] { return pinmark::parse_selector(s); }));
  }, py::arg("selector"));

  m.def("scan_css", [](py::handle css_text, std::int64_t base_line) {
    const std::string s = text_arg(css_text, "css_text");
    return to_python(nogil([&] { return pinmark::scan_css(s, base_line); }));
  }, py::arg("css_text"), py::arg("base_line"));

  m.def("scan_html", [](py::handle html_text, std::int64_t base_line, py::object counter) {
    const std::string s = text_arg(html_text, "html_text");
    const std::int64_t start = counter_value(counter);
    std::int64_t next = start;
    core::Json result = nogil([&] { return pinmark::scan_to_json(pinmark::scan_html(s, base_line, next)); });
    // The caller's list is advanced in place, as the file's ordinals run on.
    if (next != start) counter[py::int_(0)] = py::int_(next);
    return to_python(result);
  }, py::arg("html_text"), py::arg("base_line"), py::arg("counter"));

  m.def("_tag_and_attrs", [](const core::ts::Node& open_node) {
    pinmark::StartTag st = pinmark::_tag_and_attrs(open_node.tree->source(), open_node.raw);
    return py::make_tuple(py::str(st.tag), to_python(st.attrs.to_json()));
  }, py::arg("open_node"));

  m.def("_parse_inline_style", [](py::handle style_text) {
    const std::string s = text_arg(style_text, "style_text");
    return to_python(nogil([&] { return pinmark::_parse_inline_style(s).to_json(); }));
  }, py::arg("style_text"));

  m.def("scan_js", [](py::handle js_text, std::int64_t base_line) {
    const std::string s = text_arg(js_text, "js_text");
    return to_python(nogil([&] { return pinmark::scan_js(s, base_line); }));
  }, py::arg("js_text"), py::arg("base_line"));

  m.def("_specificity", [](py::object tokens) {
    const pinmark::Specificity s = pinmark::_specificity(str_list(tokens, "a token"));
    return py::make_tuple(s.ids, s.classes, s.tags);
  }, py::arg("tokens"), "(ids, classes, tags) of a list of selector tokens.");

  m.def("_cascade_groups", [](py::handle selector) {
    const std::string s = text_arg(selector, "selector");
    core::Json groups = core::Json::array();
    for (const auto& g : pinmark::_cascade_groups(s)) groups.push_back(pinmark::group_to_json(g));
    return to_py(groups);
  }, py::arg("selector"), "The comma groups of a selector: subject, spec and the three exclusion flags.");

  m.def("_matches", [](py::object subject, py::object element) {
    const std::vector<std::string> tokens = str_list(subject, "a subject token");
    require_dict(element, "element");
    Gathered g;
    return pinmark::_matches(tokens, Reader(g, pinmark::ViewFor::Cascade).element(element));
  }, py::arg("subject"), py::arg("element"), "Whether every subject token passes on the element.");

  m.def("compute_cascades", [](py::object files) {
    Gathered g = gather(files, pinmark::ViewFor::Cascade);
    pinmark::CascadeResult winners;
    {
      py::gil_scoped_release nogil;
      winners = pinmark::cascade(g.view);
    }
    write_back_effective(g, winners);
  }, py::arg("files"), "Writes each element's winning rule per property into its `effective`, in place.");

  m.def("_anchor_key", [](py::object kind, py::object name) -> py::object {
    auto is = [&](const char* k) { return PyUnicode_Check(kind.ptr()) && PyUnicode_CompareWithASCIIString(kind.ptr(), k) == 0; };
    auto wrap = [&](const char* open, const char* close) {
      if (!PyUnicode_Check(name.ptr()))
        throw core::TypeError(std::string("can only concatenate str (not \"") + Py_TYPE(name.ptr())->tp_name + "\") to str");
      py::object key = py::str(open) + name;
      return close ? key + py::str(close) : key;
    };
    if (is("attr")) return wrap("[", "]");
    if (is("id")) return wrap("#", nullptr);
    if (is("class")) return wrap(".", nullptr);
    if (is("tag")) return name;
    return py::none();
  }, py::arg("kind"), py::arg("name"), "The handle key of a kind and a name, or None for a kind without cards.");

  m.def("build_anchors", [](py::object files) {
    Gathered g = gather(files, pinmark::ViewFor::Join);
    pinmark::AnchorPlan plan;
    {
      py::gil_scoped_release nogil;
      plan = pinmark::plan_anchors(g.view);
    }
    return cards_to_py(plan, g);
  }, py::arg("files"), "Handle key to anchor card: the sites that declare, style, grab and use each handle.");

  m.def("analyze_file", [](py::object path, py::handle source_text) -> py::object {
    if (!PyUnicode_Check(path.ptr()))
      throw core::TypeError(std::string("path must be str, not ") + Py_TYPE(path.ptr())->tp_name);
    const std::string p = utf8_pass(path);
    const std::string text = text_arg(source_text, "source_text");
    core::Json record = nogil([&] { return pinmark::analyze_file(p, text); });
    if (record.is_null()) return py::none();
    record["path"] = "";  // the caller's own object goes in its place
    const NoCycleCollection no_gc;
    py::object out = to_py(record);
    set_item(out, K->path, path);
    return out;
  }, py::arg("path"), py::arg("source_text"),
     "One file's web record, routed by the suffix of path, or None when it has no web content.");

  m.def("analyze_directory", &analyze_directory, py::arg("root"), py::arg("cache") = py::none(),
        "The anchor index document of a project; cache, a dict kept by the caller, is updated in place.");
  // The directory run walks syntax trees: it runs on a big-stack worker.
  m.attr("analyze_directory") =
      py::module_::import("deepcall").attr("on_deep_call")(m.attr("analyze_directory"));

  m.def("_main", [] { core::py::run_command_line(run_main); }, "The command line: build the anchor index of a file or directory into a JSON file.");
}
