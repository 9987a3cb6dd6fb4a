// Shims of tool results as the model's text (TOON, the source layout of the
// two source tools, JSON and its last fallback, the cap with the longest list
// cut first) and of the receipts' texts (line shifts, the card clip). The
// serializer reads the module's constants at each call, as the host reads a
// module's globals.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "colloquy/bind/dispatch/call.h"
#include "colloquy/dispatch/list_cut.h"
#include "colloquy/dispatch/results.h"
#include "colloquy/settings/aliasing.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/py/gc.h"
#include "core/py/host_tree.h"
#include "core/py/json_text.h"
#include "core/text.h"

namespace colloquy::bind::dispatcher {

namespace {

// One line, ", " and ": ", non-ASCII escaped.
std::string json_of(py::handle obj) { return cp::dumps_host(obj, core::DumpOptions::spaced()); }

// The agent module, whose constants the serializer reads at each call as the
// host reads a module's globals.
py::module_ agent() { return py::module_::import("colloquy"); }

[[noreturn]] void cannot_concatenate(py::handle v) {
  throw core::TypeError(std::string("can only concatenate str (not \"") + Py_TYPE(v.ptr())->tp_name + "\") to str");
}

// The source layout of a read_source or skim_source result; raises TypeError
// or ValueError for anything not shaped like one.
std::string format_source_result(py::handle obj) {
  if (!PyDict_Check(obj.ptr())) throw core::TypeError(std::string(d::NOT_A_DICT));
  const py::object keys = agent().attr("_SOURCE_TEXT_KEYS");
  for (py::handle key : keys) {
    py::object body = cp::lookup(obj, key);
    if (!cp::truthy(body)) continue;
    py::dict header;
    PyObject *k, *v;
    Py_ssize_t pos = 0;
    while (PyDict_Next(obj.ptr(), &pos, &k, &v)) {
      const int same = PyObject_RichCompareBool(k, key.ptr(), Py_EQ);
      if (same < 0) throw py::error_already_set();
      if (!same) cp::set_item(header, k, v);
    }
    const std::string header_json = json_of(header);
    if (!PyUnicode_Check(key.ptr())) cannot_concatenate(key);
    if (!PyUnicode_Check(body.ptr())) cannot_concatenate(body);
    return d::source_layout(header_json, cp::utf8(key), cp::utf8(body));
  }
  throw core::ValueError(std::string(d::NO_SOURCE_TEXT));
}

// The first form that succeeds: the source layout or TOON, else nothing.
std::optional<py::str> preferred_form(const py::module_& mod, bool source_tool, py::handle obj) {
  try {
    if (source_tool) return text(format_source_result(obj));
    py::object encoded = mod.attr("toon").attr("encode")(obj);
    if (PyUnicode_Check(encoded.ptr())) return py::reinterpret_borrow<py::str>(encoded);
  } catch (py::error_already_set& e) {
    if (!ordinary_error(e)) throw;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// JSON of the value, or of {"result": its str()} when JSON cannot hold it.
std::string json_form(py::handle obj) {
  try {
    return json_of(obj);
  } catch (const core::TypeError&) {
  } catch (const core::ValueError&) {
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_ValueError)) throw;
  }
  py::dict wrapped;
  wrapped["result"] = py::str(obj);
  return json_of(wrapped);
}

std::size_t json_weight(py::handle list) {
  try {
    return cp::dumps_host(list, core::DumpOptions::spaced(), cp::NonJson::as_text).size();
  } catch (py::error_already_set& e) {
    if (!ordinary_error(e)) throw;
  } catch (const std::exception&) {
  }
  return static_cast<std::size_t>(std::max<Py_ssize_t>(0, PyObject_Length(list.ptr())));
}

// The result with its longest list cut to fit the cap, each probe's text
// made by `encode`; nothing when it has no list or the rest alone is past it.
template <typename Encode>
std::optional<std::string> cut_longest_list(py::handle obj, std::int64_t max_chars, const Encode& encode) {
  return d::ListCut<cp::HostTree>::cut(py::reinterpret_borrow<py::object>(obj), max_chars, json_weight, encode);
}

py::str safe_json(py::handle name_obj, py::handle obj) {
  const py::module_ mod = agent();
  const std::int64_t max_chars = cp::int_arg(mod.attr("TOOL_RESULT_MAX_CHARS"), "TOOL_RESULT_MAX_CHARS");
  const bool source_tool = cp::contains(mod.attr("TOON_EXCLUDED_TOOLS"), name_obj);
  // A name that is no str names no tool: the common cap.
  const std::string name = PyUnicode_Check(name_obj.ptr()) ? cp::utf8(name_obj) : std::string();
  const bool lists_cut = name != "read_source";
  if (std::optional<py::str> form = preferred_form(mod, source_tool, obj)) {
    const auto length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(form->ptr()));
    if (!d::over_cap(length, name, max_chars)) return *form;
    if (lists_cut && !source_tool)
      if (auto cut = cut_longest_list(obj, max_chars, [&](py::handle v) -> std::optional<std::string> {
            std::optional<py::str> probe = preferred_form(mod, false, v);
            return probe ? std::optional(cp::utf8(*probe)) : std::nullopt;
          }))
        return text(*cut);
    std::string full = cp::utf8(*form);
    return text(cp::nogil([&] { return d::cap_result(std::move(full), name, max_chars); }));
  }
  std::string json = json_form(obj);
  if (lists_cut && d::over_cap(core::text::cp_len(json), name, max_chars))
    if (auto cut = cut_longest_list(obj, max_chars, [](py::handle v) { return std::optional(json_form(v)); }))
      return text(*cut);
  return text(cp::nogil([&] { return d::cap_result(std::move(json), name, max_chars); }));
}

py::tuple line_shifts(py::handle at, py::handle removed, py::handle added, py::handle mode) {
  const std::string mode_text = PyUnicode_Check(mode.ptr()) ? cp::utf8(mode) : std::string();
  auto [shift, undo] = d::line_shifts(cp::int_arg(at, "at"), cp::int_arg(removed, "removed"),
                                      cp::int_arg(added, "added"), mode_text);
  return py::make_tuple(text(shift), text(undo));
}

}  // namespace

}  // namespace colloquy::bind::dispatcher

namespace colloquy::bind {

void define_result_formatting(py::module_& m) {
  namespace cp = core::py;
  namespace d = colloquy::dispatch;
  namespace dp = dispatcher;
  m.attr("TOON_EXCLUDED_TOOLS") = cp::to_python(d::toon_excluded_set());
  m.attr("_SOURCE_TEXT_KEYS") = cp::to_python(d::source_text_key_tuple());
  m.def("_safe_json", &dp::safe_json, py::arg("name"), py::arg("obj"),
        "The text the model reads for one tool result: TOON, the source layout of the two source tools, "
        "JSON when those fail, capped.");
  m.def(
      "_format_source_result", [](py::handle obj) { return dp::text(dp::format_source_result(obj)); }, py::arg("obj"),
      "A source result as its header's JSON line, a separator line naming the text key, and the text verbatim.");
}

void define_receipt_texts(py::module_& m, bool aliases_on) {
  namespace cp = core::py;
  namespace d = colloquy::dispatch;
  namespace dp = dispatcher;
  m.def("_line_shifts", &dp::line_shifts, py::arg("at"), py::arg("removed"), py::arg("added"), py::arg("mode"),
        "(shift text, undo-shift text) of a block write: how far the lines below it moved, and would move back.");
  const std::string note = colloquy::settings::alias_text(d::CLIP_NOTE, aliases_on);
  m.def(
      "_clip_card",
      [note](py::object card, py::handle limit) -> py::object {
        const std::int64_t cap = cp::int_arg(limit, "limit");
        std::string json;
        try {
          json = cp::dumps_host(card, core::DumpOptions::spaced(), cp::NonJson::as_text);
        } catch (py::error_already_set& e) {
          if (!dp::ordinary_error(e)) throw;
          return card;
        } catch (const std::exception&) {
          return card;
        }
        std::optional<std::string> clipped = d::clip_card_text(json, cap, note);
        if (!clipped) return card;
        py::dict out;
        out["truncated"] = dp::text(*clipped);
        return out;
      },
      py::arg("card"), py::arg("limit") = d::CARD_CLIP_LIMIT,
      "The card itself when its JSON text fits in limit characters, else {\"truncated\": the cut text and a note}.");
}

}  // namespace colloquy::bind
