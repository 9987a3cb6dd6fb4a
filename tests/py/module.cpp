// _coretest: exposes the core helpers to the test suites.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "core/depth.h"
#include "core/files.h"
#include "core/hash.h"
#include "core/json.h"
#include "core/packed.h"
#include "core/quote.h"
#include "core/py/args.h"
#include "core/py/bridge.h"
#include "core/py/json_loads.h"
#include "core/py/json_text.h"
#include "core/py/layout.h"
#include "core/py/memo.h"
#include "core/py/plain_reads.h"
#include "core/py/strings.h"
#include "core/py/tables.h"
#include "core/py/writeback.h"
#include "core/regex.h"
#include "core/text.h"
#include "core/unicode.h"
#include "core/tree.h"

namespace py = pybind11;
using core::Json;

namespace {

int probe(int n) {
  core::DepthGuard g;
  return n == 0 ? 0 : 1 + probe(n - 1);
}

py::object match_groups(const core::Match& m) {
  py::list out;
  for (int g = 0; g < m.groups(); ++g) {
    if (m.matched(g)) out.append(py::str(std::string(m.group(g))));
    else out.append(py::none());
  }
  return py::tuple(out);
}

std::vector<std::string> strings(const std::vector<std::string_view>& v) {
  return std::vector<std::string>(v.begin(), v.end());
}

// JSON writing and reading, the bridge and the write-back.
void def_json(py::module_& m) {
  m.def("dumps", [](py::handle value, py::object indent, py::object separators, bool ensure_ascii, bool sort_keys,
                    bool exact_big_ints) {
    core::DumpOptions o = indent.is_none() ? core::DumpOptions::spaced(ensure_ascii)
                                           : core::DumpOptions::indented(indent.cast<int>(), ensure_ascii);
    if (!separators.is_none()) {
      auto seps = separators.cast<std::pair<std::string, std::string>>();
      o.item_sep = seps.first;
      o.key_sep = seps.second;
    }
    o.sort_keys = sort_keys;
    return core::dumps(core::py::from_python(value, exact_big_ints), o);
  }, py::arg("value"), py::arg("indent") = py::none(), py::arg("separators") = py::none(),
     py::arg("ensure_ascii") = true, py::arg("sort_keys") = false, py::arg("exact_big_ints") = false);
  m.def("loads", [](const std::string& s) { return core::py::to_python(core::parse_json(s)); });
  m.def("float_repr", &core::float_repr);
  m.def("roundtrip", [](py::handle v, bool exact_big_ints) {
    return core::py::to_python(core::py::from_python(v, exact_big_ints));
  }, py::arg("v"), py::arg("exact_big_ints") = false);
  // The plain read of a value: None when it is left to from_python, else
  // whether it equals from_python's value (with `compare`; else True).
  m.def("plain_read", [](py::handle v, bool compare) -> py::object {
    const std::optional<Json> j = core::py::plain_from_python(v.ptr());
    if (!j) return py::none();
    return py::bool_(!compare || *j == core::py::from_python(v));
  }, py::arg("v"), py::arg("compare") = true);
  // The core's reading of JSON text (positive ints unsigned) as host values
  // under shared texts, twice.
  m.def("loads_shared", [](const std::string& text) {
    const Json j = core::parse_json(text);
    const core::py::SharedKeys shared;
    return py::make_tuple(core::py::to_python(j), core::py::to_python(j));
  });
  m.def("roundtrip_shared", [](py::handle v) {
    const Json j = core::py::from_python(v);
    const core::py::SharedKeys shared;
    return py::make_tuple(core::py::to_python(j), core::py::to_python(j));
  }, py::arg("v"));
  // The host value of v made from its packed forms: packed, packed inside a
  // list, and (a list or dict) as packed rows whole and row by row, each
  // under shared texts.
  m.def("packed_forms", [](py::handle v, bool exact_big_ints) {
    const Json j = core::py::from_python(v, exact_big_ints);
    const core::py::SharedKeys shared;
    py::list out;
    out.append(core::py::to_python(core::pack(j)));
    out.append(core::py::to_python(Json::array({core::pack(j), 1}))[py::int_(0)]);
    if (j.is_array() || j.is_object()) {
      Json section = j;
      const Json rows = core::pack_rows(section);
      out.append(core::py::to_python(rows));
      const core::RowsView view(rows);
      py::list each;
      for (std::size_t i = 0; i < view.size(); ++i)
        each.append(py::make_tuple(core::py::str_of(view.row(i).key), core::py::row_to_python(view.row(i))));
      out.append(each);
    }
    return out;
  }, py::arg("v"), py::arg("exact_big_ints") = false);
  m.def("dicts_of_layout", [](py::list keys, py::list rows) {
    std::vector<PyObject*> ks;
    for (py::handle k : keys) ks.push_back(k.ptr());
    const core::py::DictLayout layout(ks);
    py::list out;
    for (py::handle row : rows) {
      std::vector<PyObject*> values;
      for (py::handle v : row) values.push_back(v.ptr());
      if (values.size() != ks.size()) throw py::value_error("a row must hold one value per key");
      out.append(py::reinterpret_steal<py::object>(layout.make(values.data())));
    }
    return out;
  });
  // Each text looked up in a HeldStrs of `held` (taken in order), as the
  // str it gives, and what to_python gives it inside a SharedKeys scope over
  // that table: [(get(text), shared(text))].
  m.def("held_strs_lookup", [](py::list held, std::vector<std::string> texts) {
    core::py::HeldStrs strs;
    for (py::handle s : held) strs.add(s.ptr());
    py::list out;
    core::py::SharedKeys scope(strs);
    for (const std::string& text : texts)
      out.append(py::make_tuple(strs.get(text), core::py::to_python(Json(text))));
    return py::make_tuple(out, strs.size());
  });
  // Whether a dict keeps its values against a key table it shares (the
  // compact form of DictLayout's dicts), not a table of its own.
  m.def("shares_key_table", [](py::dict d) {
    return reinterpret_cast<PyDictObject*>(d.ptr())->ma_values != nullptr;
  });
  m.def("update_in_place", [](py::handle target, py::handle value) {
    core::py::update_in_place(target, core::py::from_python(value));
  });
}

// Text helpers.
void def_text(py::module_& m) {
  m.def("decode_utf8", [](py::bytes b) { return core::text::decode_utf8(std::string(b)); });
  m.def("fsdecode", [](py::bytes b) { return core::py::to_python(Json(core::text::fsdecode(std::string(b)))); });
  m.def("is_valid_utf8", [](py::bytes b) { return core::text::is_valid_utf8(std::string(b)); });
  m.def("is_space", [](uint32_t cp) { return core::text::is_space(cp); });
  m.def("is_line_break", [](uint32_t cp) { return core::text::is_line_break(cp); });
  m.def("strip", [](const std::string& s) { return std::string(core::text::strip(s)); });
  m.def("strip_chars", [](const std::string& s, const std::string& c) { return std::string(core::text::strip_chars(s, c)); });
  m.def("collapse_ws", &core::text::collapse_ws);
  m.def("split_ws", [](const std::string& s) { return strings(core::text::split_ws(s)); });
  m.def("split", [](const std::string& s, const std::string& sep) { return strings(core::text::split(s, sep)); });
  m.def("splitlines", [](const std::string& s, bool keep) { return strings(core::text::splitlines(s, keep)); },
        py::arg("s"), py::arg("keepends") = false);
  m.def("normalize_newlines", &core::text::normalize_newlines);
  m.def("cp_len", [](const std::string& s) { return core::text::cp_len(s); });
  m.def("cp_slice", [](const std::string& s, std::size_t a, std::size_t b) { return std::string(core::text::cp_slice(s, a, b)); });
  m.def("cap_cut", &core::text::cap_cut);
  m.def("cap_dots", &core::text::cap_dots);
  m.def("cap_ellipsis", &core::text::cap_ellipsis);
  m.def("lower_full", &core::text::lower_full);
  m.def("quoted", [](py::handle s) { return core::py::str_of(core::text::quoted(core::py::utf8(s))); });
  m.def("is_printable", [](uint32_t cp) { return core::text::is_printable(cp); });
  // The per-code-point sweeps in one call each: a call per code point costs
  // more than the checks themselves. Each takes one text and answers for
  // every code point of it alone, in order.
  auto each_code_point = [](const std::string& text, auto&& f) {
    py::list out;
    for (std::size_t i = 0; i < text.size();) {
      const std::size_t start = i;
      core::text::next_cp(text, i);
      out.append(core::py::str_of(f(std::string_view(text).substr(start, i - start))));
    }
    return out;
  };
  m.def("lower_full_each", [each_code_point](const std::string& text) {
    return each_code_point(text, [](std::string_view c) { return core::text::lower_full(std::string(c)); });
  });
  m.def("quoted_each", [each_code_point](const std::string& text) {
    return each_code_point(text, [](std::string_view c) { return core::text::quoted(c); });
  });
  m.def("printable_code_points", [](uint32_t end) {
    std::string out(end, '\0');
    for (uint32_t cp = 0; cp < end; ++cp) out[cp] = core::text::is_printable(cp) ? 1 : 0;
    return py::bytes(out);
  });
  m.def("read_text_strict", &core::read_text_strict);
}

// The regex wrapper.
void def_regex(py::module_& m) {
  m.def("translate_pattern", [](const std::string& p) { return core::translate_pattern(p); });
  m.def("re_search", [](const std::string& p, const std::string& s, int flags) -> py::object {
    core::Regex re(p, flags);
    core::Match mt;
    if (!re.search(s, mt)) return py::none();
    return match_groups(mt);
  }, py::arg("pattern"), py::arg("subject"), py::arg("flags") = 0);
  m.def("re_fullmatch", [](const std::string& p, const std::string& s, int flags) -> py::object {
    core::Regex re(p, flags);
    core::Match mt;
    if (!re.fullmatch(s, mt)) return py::none();
    return match_groups(mt);
  }, py::arg("pattern"), py::arg("subject"), py::arg("flags") = 0);
  m.def("re_finditer_spans", [](const std::string& p, const std::string& s, int flags) {
    core::Regex re(p, flags);
    std::vector<std::pair<std::size_t, std::size_t>> out;
    re.for_each(s, [&](const core::Match& mt) {
      out.emplace_back(core::text::cp_index(s, mt.start()), core::text::cp_index(s, mt.end()));
      return true;
    });
    return out;
  }, py::arg("pattern"), py::arg("subject"), py::arg("flags") = 0);
  m.def("re_sub", [](const std::string& p, const std::string& repl, const std::string& s, std::size_t count, int flags) {
    return core::Regex(p, flags).sub(s, repl, count);
  }, py::arg("pattern"), py::arg("repl"), py::arg("subject"), py::arg("count") = 0, py::arg("flags") = 0);
  m.def("re_split", [](const std::string& p, const std::string& s) { return strings(core::Regex(p).split(s)); });
  m.attr("IGNORECASE") = static_cast<int>(core::Regex::IGNORECASE);
  m.attr("MULTILINE") = static_cast<int>(core::Regex::MULTILINE);
  m.attr("DOTALL") = static_cast<int>(core::Regex::DOTALL);
  m.attr("VERBOSE") = static_cast<int>(core::Regex::VERBOSE);
}

// Parse budget, hashing, files, depth guard.
void def_misc(py::module_& m) {
  // Work of the calling thread's last parse, and the budget for a size.
  m.def("last_parse_work", &core::ts::last_parse_work);
  m.def("parse_budget", &core::ts::parse_budget);
  m.def("sha1_hex", [](py::bytes b) { return core::sha1_hex(std::string(b)); });
  m.def("hmac_sha256", [](py::bytes k, py::bytes d) { return py::bytes(core::hmac_sha256(std::string(k), std::string(d))); });
  m.def("random_bytes", [](std::size_t n) { return py::bytes(core::random_bytes(n)); });
  m.def("read_text", &core::read_text);
  m.def("atomic_write", [](const std::string& path, py::bytes data) { core::atomic_write(path, std::string(data)); });
  m.def("depth_probe", [](int n) {
    py::gil_scoped_release nogil;
    return probe(n);
  });
  m.attr("MAX_WALK_DEPTH") = core::kMaxWalkDepth;
}

// The JSON writer over host values; default_str stands for json.dumps(default=str).
void def_host_json(py::module_& m) {
  m.def("dumps_host", [](py::handle value, py::object indent, py::object separators, bool ensure_ascii,
                         bool sort_keys, bool default_str, bool allow_nan) {
    core::DumpOptions o = indent.is_none() ? core::DumpOptions::spaced(ensure_ascii)
                                           : core::DumpOptions::indented(indent.cast<int>(), ensure_ascii);
    if (!separators.is_none()) {
      auto seps = separators.cast<std::pair<std::string, std::string>>();
      o.item_sep = seps.first;
      o.key_sep = seps.second;
    }
    o.sort_keys = sort_keys;
    const auto non_json = default_str ? core::py::NonJson::as_text : core::py::NonJson::raise;
    return core::py::str_of(core::py::dumps_host(value, o, non_json, allow_nan));
  }, py::arg("value"), py::arg("indent") = py::none(), py::arg("separators") = py::none(),
     py::arg("ensure_ascii") = true, py::arg("sort_keys") = false, py::arg("default_str") = false,
     py::arg("allow_nan") = true);
  // The text written with the large containers' items on worker threads, and
  // whether the workers wrote them (false: the caller's thread wrote it all).
  m.def("dumps_host_pieces", [](py::handle value, py::object indent, py::object separators, bool ensure_ascii,
                                bool sort_keys, bool allow_nan, unsigned threads) {
    core::DumpOptions o = indent.is_none() ? core::DumpOptions::spaced(ensure_ascii)
                                           : core::DumpOptions::indented(indent.cast<int>(), ensure_ascii);
    if (!separators.is_none()) {
      auto seps = separators.cast<std::pair<std::string, std::string>>();
      o.item_sep = seps.first;
      o.key_sep = seps.second;
    }
    o.sort_keys = sort_keys;
    std::string text;
    const bool on_workers = core::py::dumps_host_pieces([&](const std::vector<std::string_view>& pieces) {
      for (std::string_view piece : pieces) text.append(piece);
    }, value, o, threads, allow_nan);
    return py::make_tuple(core::py::str_of(text), on_workers);
  }, py::arg("value"), py::arg("indent") = py::none(), py::arg("separators") = py::none(),
     py::arg("ensure_ascii") = true, py::arg("sort_keys") = false, py::arg("allow_nan") = true,
     py::arg("threads") = 4);
  // The reader of JSON text into host values, over the UTF-8 of a str.
  m.def("loads_host", [](const std::string& text) { return core::py::loads_host(text); });
}

// The table writer over tables made from (name, ids) rows, its reader, and
// the per-key cache of host reads.
void def_host_tables(py::module_& m) {
  m.def("host_tables", [](const std::vector<std::pair<std::string, std::vector<std::string>>>& rows) {
    core::OrderedMap<std::string, std::vector<std::string>> by_name;
    core::OrderedSet<core::StrPair> pairs;
    for (const auto& [name, ids] : rows) {
      by_name.set(name, ids);
      for (const auto& id : ids) pairs.insert(core::StrPairView{name, id});
    }
    const std::optional<std::string> none, first = rows.empty() ? none : std::optional(rows[0].first);
    core::py::PyStrings s;
    return py::make_tuple(core::py::host_value(by_name, s), core::py::host_value(pairs, s),
                          core::py::host_value(none, s), core::py::host_value(first, s),
                          core::py::host_tuple(rows.empty() ? std::vector<std::string>() : rows[0].second, s));
  });
  // A host {name: [ids]} read by the table reader and written back.
  m.def("read_table", [](py::handle table) {
    using Table = core::OrderedMap<std::string, std::vector<std::string>>;
    const Table t = core::py::from_host<Table>(table, {"a name", "ids"});
    return core::py::to_host(t);
  });
  // Each key's value: key + "!", None for `absent`; the read of `failing`
  // raises. Returns the values (or "raised") and how many reads ran.
  m.def("memo_reads", [](const std::vector<std::string>& keys, const std::string& absent, const std::string& failing) {
    core::py::Memo<std::string> memo;
    int reads = 0;
    py::list out;
    for (const auto& k : keys) {
      try {
        const std::string* v = memo.get(k, [&]() -> std::optional<std::string> {
          ++reads;
          if (k == failing) throw core::ValueError("no " + k);
          if (k == absent) return std::nullopt;
          return k + "!";
        });
        out.append(v ? py::object(py::str(*v)) : py::object(py::none()));
      } catch (const core::ValueError&) {
        out.append(py::str("raised"));
      }
    }
    return py::make_tuple(out, reads);
  });
  // Per look-up, [key] or [outer, inner] of `table`, the entry (a str) or
  // None; an entry that is no str raises, and is read again when asked
  // again. Returns the answers (or "raised") and how many reads ran.
  m.def("memo_entries", [](py::handle table, const std::vector<std::vector<std::string>>& lookups) {
    core::py::Memo<std::string> one, two;
    int reads = 0;
    const auto read = [&](py::handle v) {
      ++reads;
      return core::py::name_arg(v, "an entry");
    };
    py::list out;
    for (const auto& k : lookups) {
      try {
        const std::string* v = k.size() == 1 ? one.entry(table, k[0], read) : two.entry(table, k[0], k[1], read);
        out.append(v ? py::object(py::str(*v)) : py::object(py::none()));
      } catch (const core::TypeError&) {
        out.append(py::str("raised"));
      }
    }
    return py::make_tuple(out, reads);
  });
}

}  // namespace

PYBIND11_MODULE(_coretest, m) {
  core::py::register_errors();
  def_json(m);
  def_text(m);
  def_regex(m);
  def_misc(m);
  def_host_json(m);
  def_host_tables(m);
}
