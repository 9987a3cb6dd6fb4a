#include "core/py/json_text.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_set>
#include <vector>

#include "core/depth.h"
#include "core/errors.h"
#include "core/mapped.h"
#include "core/py/args.h"
#include "core/reclaim.h"
#include "core/workers.h"

namespace core::py {

namespace {

namespace pyb = pybind11;

// Whether ASCII text goes into a JSON string as it is: no control
// character, quote or backslash (DEL is left to the escaping writer).
bool plain_ascii(const char* p, std::size_t n) {
  constexpr std::uint64_t k01 = 0x0101010101010101ull, k80 = 0x8080808080808080ull;
  const auto has_zero = [](std::uint64_t v) { return (v - k01) & ~v & k80; };
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (((w - k01 * 0x20) & ~w & k80) | has_zero(w ^ (k01 * '"')) | has_zero(w ^ (k01 * '\\')) |
        has_zero(w ^ (k01 * 0x7f)))
      return false;
  }
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c < 0x20 || c == '"' || c == '\\' || c == 0x7f) return false;
  }
  return true;
}

// An ASCII text as a JSON string: copied whole between quotes when nothing
// in it needs an escape.
void write_ascii(std::string& out, std::string_view s, bool ensure_ascii) {
  if (!plain_ascii(s.data(), s.size())) return write_json_string(out, s, ensure_ascii);
  const std::size_t at = out.size();
  out.resize(at + s.size() + 2);
  char* p = out.data() + at;
  p[0] = '"';
  std::memcpy(p + 1, s.data(), s.size());
  p[s.size() + 1] = '"';
}

// The UTF-8 text of a str; one with lone surrogates keeps them as the host's
// "surrogatepass" writes them, which write_json_string escapes as json.dumps does.
void append_str(std::string& out, PyObject* s, bool ascii) {
  if (PyUnicode_IS_READY(s) && PyUnicode_IS_ASCII(s))
    return write_ascii(out, std::string_view(static_cast<const char*>(PyUnicode_DATA(s)),
                                             static_cast<std::size_t>(PyUnicode_GET_LENGTH(s))), ascii);
  Py_ssize_t n = 0;
  if (const char* p = PyUnicode_AsUTF8AndSize(s, &n)) {
    write_json_string(out, std::string_view(p, static_cast<std::size_t>(n)), ascii);
    return;
  }
  PyErr_Clear();
  write_json_string(out, utf8(s), ascii);
}

// int.__repr__ of an int or a subclass of it (an IntEnum member writes its value).
std::string int_text(PyObject* o) {
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
  if (!overflow) {
    if (v == -1 && PyErr_Occurred()) throw pyb::error_already_set();
    return std::to_string(v);
  }
  auto text = pyb::reinterpret_steal<pyb::object>(PyLong_Type.tp_repr(o));
  if (!text) throw pyb::error_already_set();
  return utf8(text);
}

std::string float_text(double d, bool allow_nan) {
  if (!allow_nan && !std::isfinite(d)) throw ValueError("Out of range float values are not JSON compliant");
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  return float_repr(d);
}

// The type's full C name, as the key error names it.
std::string type_name(PyObject* o) { return Py_TYPE(o)->tp_name; }

// type(o).__name__, as the value error names it.
std::string short_type_name(PyObject* o) {
  auto name = pyb::reinterpret_steal<pyb::object>(PyType_GetName(Py_TYPE(o)));
  if (!name) throw pyb::error_already_set();
  return utf8(name);
}

// Thrown by a writer on a worker thread at what only the interpreter can
// write (or report): the whole text is then written again on the caller's.
struct NeedsHost {};

// Nesting below which a worker writes a value; a deeper one is the host's.
constexpr int kBorrowedDepth = 256;

// The containers on the path being written, innermost last. A short path is
// searched in place; the part past kScanned goes through a hash set as well,
// so a deep one costs no more per level.
class OpenPath {
 public:
  // False when obj is open already: it contains itself.
  bool enter(PyObject* obj) {
    const std::size_t scanned = std::min(path_.size(), kScanned);
    for (std::size_t i = 0; i < scanned; ++i)
      if (path_[i] == obj) return false;
    if (path_.size() >= kScanned && !deep_.insert(obj).second) return false;
    path_.push_back(obj);
    return true;
  }
  void leave() {
    if (path_.size() > kScanned) deep_.erase(path_.back());
    path_.pop_back();
  }
  // The path reset to these containers, outermost first.
  void assign(const std::vector<PyObject*>& path) {
    path_.clear();
    deep_.clear();
    for (PyObject* obj : path) enter(obj);
  }

 private:
  static constexpr std::size_t kScanned = 32;
  std::vector<PyObject*> path_;
  std::unordered_set<PyObject*> deep_;
};

struct HostWriter {
  const DumpOptions& o;
  NonJson non_json;
  bool allow_nan;
  const TextSink* sink;  // null: the text is kept whole in `out`
  std::string out;
  OpenPath open;  // containers on the path being written
  // On a worker thread, with the caller holding the interpreter: the values
  // are only read (no reference counts, no host calls, no allocation).
  bool borrowed = false;
  // Set by a non-empty container at the deepest nesting allowed: its first
  // item, whatever it is, is one level too deep.
  bool full = false;

  // Marks a container while its items are written; meeting it again inside is a cycle.
  struct Mark {
    HostWriter& w;
    Mark(HostWriter& w, PyObject* obj) : w(w) {
      if (!w.open.enter(obj)) throw ValueError("Circular reference detected");
    }
    ~Mark() { w.open.leave(); }
    Mark(const Mark&) = delete;
    Mark& operator=(const Mark&) = delete;
  };

  void newline(int level) {
    out += '\n';
    out.append(static_cast<std::size_t>(o.indent) * static_cast<std::size_t>(level), ' ');
  }

  void item_break(bool& first, int level) {
    if (!first) out += o.item_sep;
    first = false;
    if (o.indent >= 0) newline(level + 1);
  }

  void close(char bracket, int level) {
    if (o.indent >= 0) newline(level);
    out += bracket;
  }

  // Each container counts one level of nesting; its items are not counted
  // apart, as `full` stands for them.
  void enter_level(int level) {
    if (borrowed && level > kBorrowedDepth) throw NeedsHost{};
  }
  void note_full() { full = DepthGuard::depth() >= kMaxWalkDepth; }

  void sequence(PyObject* seq, int level) {
    DepthGuard guard;
    enter_level(level);
    const bool is_list = PyList_Check(seq);
    const Py_ssize_t n = is_list ? PyList_GET_SIZE(seq) : PyTuple_GET_SIZE(seq);
    if (n == 0) {
      out += "[]";
      return;
    }
    note_full();
    Mark mark(*this, seq);
    out += '[';
    bool first = true;
    // A list may change size while an item's str() runs: read the size each time.
    for (Py_ssize_t i = 0; i < (is_list ? PyList_GET_SIZE(seq) : n); ++i) {
      item_break(first, level);
      PyObject* item = is_list ? PyList_GET_ITEM(seq, i) : PyTuple_GET_ITEM(seq, i);
      if (borrowed) {
        value(item, level + 1);
        continue;
      }
      auto held = pyb::reinterpret_borrow<pyb::object>(item);
      value(held.ptr(), level + 1);
    }
    close(']', level);
  }

  // Items [begin, end) of a list or tuple, each after its separator, as
  // sequence() writes them inside the brackets.
  void sequence_items(PyObject* seq, Py_ssize_t begin, Py_ssize_t end, int level) {
    bool first = begin == 0;
    for (Py_ssize_t i = begin; i < end; ++i) {
      item_break(first, level);
      value(PyList_Check(seq) ? PyList_GET_ITEM(seq, i) : PyTuple_GET_ITEM(seq, i), level + 1);
    }
  }

  // The entries of a dict from iteration position `pos` to `end`, as
  // mapping() writes them inside the braces.
  void mapping_items(PyObject* dict, Py_ssize_t pos, Py_ssize_t end, bool first, int level) {
    PyObject *k, *v;
    while (pos < end && PyDict_Next(dict, &pos, &k, &v)) entry(k, v, first, level);
  }

  // A str as the host writes it; a worker reads the code units directly.
  void text(PyObject* s) {
    if (!borrowed) return append_str(out, s, o.ensure_ascii);
    if (!PyUnicode_IS_READY(s)) throw NeedsHost{};
    const auto n = static_cast<std::size_t>(PyUnicode_GET_LENGTH(s));
    if (PyUnicode_IS_ASCII(s)) {
      write_ascii(out, std::string_view(static_cast<const char*>(PyUnicode_DATA(s)), n), o.ensure_ascii);
    } else if (o.ensure_ascii) {
      write_json_units(out, PyUnicode_DATA(s), PyUnicode_KIND(s), n);
    } else {
      throw NeedsHost{};
    }
  }

  void integer(PyObject* v) {
    if (!borrowed) {
      out += int_text(v);
      return;
    }
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(v, &overflow);
    if (overflow) throw NeedsHost{};
    char buf[24];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, n).ptr);
  }

  // A key as the text json.dumps writes between quotes.
  void key(PyObject* k) {
    if (PyUnicode_Check(k)) return text(k);
    if (borrowed) throw NeedsHost{};
    std::string text;
    if (PyFloat_Check(k)) text = float_text(PyFloat_AS_DOUBLE(k), allow_nan);
    else if (k == Py_True) text = "true";
    else if (k == Py_False) text = "false";
    else if (k == Py_None) text = "null";
    else if (PyLong_Check(k)) text = int_text(k);
    else throw TypeError("keys must be str, int, float, bool or None, not " + type_name(k));
    write_json_string(out, text, o.ensure_ascii);
  }

  void entry(PyObject* k, PyObject* v, bool& first, int level) {
    item_break(first, level);
    key(k);
    out += o.key_sep;
    value(v, level + 1);
  }

  void mapping(PyObject* dict, int level) {
    DepthGuard guard;
    enter_level(level);
    if (PyDict_GET_SIZE(dict) == 0) {
      out += "{}";
      return;
    }
    note_full();
    Mark mark(*this, dict);
    out += '{';
    bool first = true;
    if (non_json == NonJson::raise && !o.sort_keys) {
      // No host code runs while these items are written: nothing can change
      // the dict under the walk, so it is read in place.
      mapping_items(dict, 0, PY_SSIZE_T_MAX, first, level);
      return close('}', level);
    }
    if (borrowed) throw NeedsHost{};
    // The items are taken first, as json.dumps takes them: a str() that changes
    // the dict cannot break the walk.
    auto items = pyb::reinterpret_steal<pyb::object>(PyDict_Items(dict));
    if (!items) throw pyb::error_already_set();
    if (o.sort_keys && PyList_Sort(items.ptr()) < 0) throw pyb::error_already_set();
    const Py_ssize_t n = PyList_GET_SIZE(items.ptr());
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* pair = PyList_GET_ITEM(items.ptr(), i);
      entry(PyTuple_GET_ITEM(pair, 0), PyTuple_GET_ITEM(pair, 1), first, level);
    }
    close('}', level);
  }

  void value(PyObject* v, int level) {
    if (full) const DepthGuard past_the_limit;  // throws
    if (v == Py_None) out += "null";
    else if (v == Py_True) out += "true";
    else if (v == Py_False) out += "false";
    else if (PyUnicode_Check(v)) text(v);
    else if (PyLong_Check(v)) integer(v);
    else if (PyFloat_Check(v)) out += float_text(PyFloat_AS_DOUBLE(v), allow_nan);
    else if (PyList_Check(v) || PyTuple_Check(v)) sequence(v, level);
    else if (PyDict_Check(v)) mapping(v, level);
    else if (borrowed) throw NeedsHost{};
    else if (non_json == NonJson::raise) throw TypeError("Object of type " + short_type_name(v) + " is not JSON serializable");
    else as_text(v);
    if (sink && out.size() >= kPiece) flush();
  }

  static constexpr std::size_t kPiece = std::size_t{1} << 20;
  void flush() {
    (*sink)(out);
    out.clear();
  }

  void as_text(PyObject* v) {
    auto text = pyb::reinterpret_steal<pyb::object>(PyObject_Str(v));
    if (!text) throw pyb::error_already_set();
    append_str(out, text.ptr(), o.ensure_ascii);
  }
};

// A run of a large container's items, written on a worker.
struct Run {
  PyObject* container;
  Py_ssize_t begin, end;  // list indices, or dict iteration positions
  bool first;             // whether the run starts at the container's first item
  int level;
  std::size_t path;       // the containers above it: Plan::path(path)
};

// The value cut into pieces in text order: the caller's glue (brackets,
// keys, small values) and runs of the items of containers that hold at
// least kCutItems items, down to kPlanDepth levels.
class Plan {
 public:
  static constexpr Py_ssize_t kCutItems = 32;
  static constexpr Py_ssize_t kRunsPerContainer = 64;
  static constexpr int kPlanDepth = 3;

  explicit Plan(HostWriter& glue) : glue_(glue) {}

  void value(PyObject* v, int level) {
    const bool dict = PyDict_Check(v), seq = PyList_Check(v) || PyTuple_Check(v);
    const Py_ssize_t n = dict ? PyDict_GET_SIZE(v) : seq ? Py_SIZE(v) : 0;
    if (n == 0 || level >= kPlanDepth) return glue_.value(v, level);
    DepthGuard guard;
    HostWriter::Mark mark(glue_, v);
    path_.push_back(v);
    glue_.out += dict ? '{' : '[';
    if (n >= kCutItems) cut(v, dict, n, level);
    else descend(v, dict, level);
    path_.pop_back();
    glue_.close(dict ? '}' : ']', level);
  }

  // The pieces in order: glue texts, and for a run its index in runs().
  static constexpr std::size_t kGlue = static_cast<std::size_t>(-1);
  struct Piece {
    std::string text;
    std::size_t run = kGlue;
  };
  std::vector<Piece> finish() {
    end_glue();
    return std::move(pieces_);
  }
  const std::vector<Run>& runs() const { return runs_; }
  const std::vector<PyObject*>& path(std::size_t i) const { return paths_[i]; }

 private:
  void descend(PyObject* v, bool dict, int level) {
    bool first = true;
    if (!dict) {
      for (Py_ssize_t i = 0; i < Py_SIZE(v); ++i) {
        glue_.item_break(first, level);
        value(PyList_Check(v) ? PyList_GET_ITEM(v, i) : PyTuple_GET_ITEM(v, i), level + 1);
      }
      return;
    }
    PyObject *k, *item;
    Py_ssize_t pos = 0;
    while (PyDict_Next(v, &pos, &k, &item)) {
      glue_.item_break(first, level);
      glue_.key(k);
      glue_.out += glue_.o.key_sep;
      value(item, level + 1);
    }
  }

  void cut(PyObject* v, bool dict, Py_ssize_t n, int level) {
    end_glue();
    paths_.push_back(path_);
    const Py_ssize_t per = (n + kRunsPerContainer - 1) / kRunsPerContainer;
    if (!dict) {
      for (Py_ssize_t b = 0; b < n; b += per) add({v, b, std::min(n, b + per), b == 0, level, paths_.size() - 1});
      return;
    }
    // Dict runs are bounded by iteration positions, read here once.
    PyObject *k, *item;
    Py_ssize_t pos = 0, start = 0, count = 0;
    while (PyDict_Next(v, &pos, &k, &item)) {
      if (++count % per == 0) {
        add({v, start, pos, start == 0, level, paths_.size() - 1});
        start = pos;
      }
    }
    if (count % per != 0) add({v, start, pos, start == 0, level, paths_.size() - 1});
  }

  void add(const Run& run) {
    runs_.push_back(run);
    pieces_.push_back({{}, runs_.size() - 1});
  }

  void end_glue() {
    if (!glue_.out.empty()) pieces_.push_back({std::move(glue_.out), kGlue});
    glue_.out.clear();
  }

  HostWriter& glue_;
  std::vector<PyObject*> path_;
  std::vector<std::vector<PyObject*>> paths_;
  std::vector<Run> runs_;
  std::vector<Piece> pieces_;
};

}  // namespace

std::string dumps_host(pybind11::handle obj, const DumpOptions& opt, NonJson non_json, bool allow_nan) {
  HostWriter w{opt, non_json, allow_nan, nullptr, {}, {}, false};
  w.value(obj.ptr(), 0);
  return std::move(w.out);
}

void dumps_host_to(const TextSink& sink, pybind11::handle obj, const DumpOptions& opt, NonJson non_json,
                   bool allow_nan) {
  HostWriter w{opt, non_json, allow_nan, &sink, {}, {}, false};
  w.value(obj.ptr(), 0);
  if (!w.out.empty()) w.flush();
}

HeldText dumps_host_held(pybind11::handle obj, const DumpOptions& opt, unsigned threads, bool allow_nan) {
  const auto whole = [&] {
    auto text = std::make_shared<MappedBuffer>();
    dumps_host_to([&](std::string_view piece) { text->append(piece); }, obj, opt, NonJson::raise, allow_nan);
    return HeldText{{text->view()}, std::move(text), false};
  };
  if (threads < 2 || opt.sort_keys) return whole();
  HostWriter glue{opt, NonJson::raise, allow_nan, nullptr, {}, {}, false};
  Plan plan(glue);
  try {
    plan.value(obj.ptr(), 0);
  } catch (...) {
    return whole();  // its own error, in text order
  }
  // The glue texts and the workers' arenas, which the pieces point into.
  struct Storage {
    std::vector<Plan::Piece> pieces;
    std::vector<MappedBuffer> arenas;
  };
  auto storage = std::make_shared<Storage>();
  storage->pieces = plan.finish();
  const std::vector<Plan::Piece>& pieces = storage->pieces;
  const std::vector<Run>& runs = plan.runs();
  std::vector<std::string_view> views;
  views.reserve(pieces.size());
  if (runs.empty()) {
    for (const Plan::Piece& p : pieces) views.push_back(p.text);
    return HeldText{std::move(views), std::move(storage), false};
  }
  // Each worker appends its runs to an arena of its own; a run is named by
  // its arena and offset, since an arena moves as it grows.
  struct Written {
    std::size_t arena = 0, offset = 0, size = 0;
  };
  const unsigned workers = static_cast<unsigned>(std::min<std::size_t>(threads, runs.size()));
  std::vector<MappedBuffer>& arenas = storage->arenas;
  arenas.resize(workers);
  std::vector<Written> written(runs.size());
  std::atomic<std::size_t> next{0};
  bool borrowed_all = true;
  try {
    run_parallel(workers, workers, [&](std::size_t w) {
      HostWriter writer{opt, NonJson::raise, allow_nan, nullptr, {}, {}, true};
      for (std::size_t i; (i = next.fetch_add(1)) < runs.size();) {
        const Run& r = runs[i];
        writer.out.clear();  // its room serves the next run
        writer.open.assign(plan.path(r.path));
        if (PyDict_Check(r.container)) writer.mapping_items(r.container, r.begin, r.end, r.first, r.level);
        else writer.sequence_items(r.container, r.begin, r.end, r.level);
        written[i] = {w, arenas[w].size(), writer.out.size()};
        arenas[w].append(writer.out);
      }
    });
  } catch (...) {
    borrowed_all = false;
  }
  if (!borrowed_all) return whole();
  for (const Plan::Piece& p : pieces) {
    if (p.run == Plan::kGlue) {
      views.push_back(p.text);
    } else {
      const Written& at = written[p.run];
      views.push_back(arenas[at.arena].view().substr(at.offset, at.size));
    }
  }
  return HeldText{std::move(views), std::move(storage), true};
}

bool dumps_host_pieces(const PiecesUse& use, pybind11::handle obj, const DumpOptions& opt, unsigned threads,
                       bool allow_nan) {
  HeldText text = dumps_host_held(obj, opt, threads, allow_nan);
  use(text.pieces);
  if (text.on_workers) release_later(std::move(text.storage));  // a large text: unmapped off this thread
  return text.on_workers;
}

}  // namespace core::py
