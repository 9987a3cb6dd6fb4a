// Shims of the agent's text functions: call-argument binding, Markdown to
// HTML with link defusing, and regex repair.
#include <optional>

#include "colloquy/bind/bindings.h"
#include "colloquy/settings/arguments.h"
#include "colloquy/settings/markdown.h"
#include "colloquy/settings/regex_repair.h"
#include "core/py/args.h"
#include "core/py/bridge.h"
#include "core/py/gc.h"

namespace colloquy::bind {

namespace s = colloquy::settings;

namespace {

int host_flag(const char* name) { return py::module_::import("re").attr(name).cast<int>(); }

py::object pattern(std::string_view text, int flags = 0) {
  return core::py::compile_pattern(std::string(text), flags);
}

// The lazy pairs of one call site: the parameter list is read at the first
// next(), as a generator would read it, and each next() binds one argument.
struct ArgBindings {
  std::string arg_text;
  py::object params;
  std::string language;
  std::optional<s::ArgBinder> binder;

  py::tuple next() {
    if (!binder) binder.emplace(arg_text, core::py::str_items(params, "params"), language);
    std::optional<std::pair<std::string, std::string>> pair = binder->next();
    if (!pair) throw py::stop_iteration();
    return py::make_tuple(py::str(pair->first), py::str(pair->second));
  }
};

ArgBindings bind_args(const py::object& arg_text, const py::object& params, const py::object& language) {
  const std::optional<std::string> lang = core::py::opt_str_arg(language, "language");
  core::py::list_arg(params, "params");
  return ArgBindings{core::py::str_arg(arg_text, "arg_text"), params, lang.value_or(""), std::nullopt};
}

// The converter with raw HTML switched off, so markup the model writes comes
// out as text; a fresh instance per call shares nothing between threads.
std::string convert_markdown(const py::object& markdown, const std::string& text) {
  py::list extensions;
  extensions.append("extra");
  py::object md = markdown.attr("Markdown")(py::arg("extensions") = extensions);
  md.attr("preprocessors").attr("deregister")("html_block");
  md.attr("inlinePatterns").attr("deregister")("html");
  return core::py::str_arg(md.attr("convert")(text), "converted text");
}

}  // namespace

void bind_call_arguments(py::module_& m) {
  const int dotall = host_flag("DOTALL");
  py::object equals = pattern(s::KWARG_RE, dotall);
  py::object colon = pattern(s::KWARG_RE_COLON, dotall);
  m.attr("_KWARG_RE") = equals;
  m.attr("_KWARG_RE_COLON") = colon;
  py::dict res;
  res["="] = equals;
  res[":"] = colon;
  m.attr("_KWARG_RES") = res;
}

void bind_arg_binder(py::module_& m) {
  // The iterator's type is made once per process (a setup run again after a
  // failed import finds it) and is not part of the module's namespace; the
  // reference kept here holds it alive.
  if (!py::detail::get_type_info(typeid(ArgBindings))) {
    static py::object* type = new py::object(py::class_<ArgBindings>(m, "_ArgBindings", py::module_local())
                                                 .def("__iter__", [](py::object self) { return self; })
                                                 .def("__next__", &ArgBindings::next));
    (void)type;
    py::delattr(m, "_ArgBindings");
  }
  m.def("_bind_args", &bind_args, py::arg("arg_text"), py::arg("params"), py::arg("language") = py::none(),
        "Lazy (parameter, argument text) pairs of a call site's arguments against a parameter list.");
}

void bind_markdown(py::module_& m) {
  m.attr("_MD_BLOCK_START") = pattern(s::MD_BLOCK_START);
  m.attr("_MD_FENCE") = pattern(s::MD_FENCE);
  py::object markdown = m.attr("markdown");
  m.def(
      "md_to_html",
      [markdown](const py::object& text) {
        const std::string src = text.is_none() ? std::string() : core::py::str_arg(text, "text");
        const std::string prepared = core::py::nogil([&] { return s::prepare_markdown(src); });
        const std::string html = convert_markdown(markdown, prepared);
        return core::py::nogil([&] { return s::drop_unsafe_attributes(html); });
      },
      py::arg("text"), "HTML of the model's Markdown, with the blank lines block openers need and no script.");
  m.attr("_ANCHOR_RE") = pattern(s::ANCHOR_RE, host_flag("IGNORECASE") | host_flag("DOTALL"));
  m.def(
      "_defuse_anchors", [](const py::object& html) { return s::defuse_anchors(core::py::str_arg(html, "html")); },
      py::arg("html"), "Links to web addresses open apart with no opener; every other link becomes its text.");
  m.def(
      "_repair_unbalanced", [](const py::object& pat) { return s::repair_unbalanced(core::py::str_arg(pat, "pat")); },
      py::arg("pat"), "The pattern with its unpaired brackets escaped.");
}

}  // namespace colloquy::bind
