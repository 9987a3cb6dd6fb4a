// What the session's binding files share: field writes, the kit's host-value
// helpers, small record builders, the history's JSON text, and the
// definitions each file adds to the class.
#pragma once
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "colloquy/bind/bindings.h"
#include "colloquy/session/session_fields.h"
#include "colloquy/session/turn_loop.h"
#include "core/py/args.h"
#include "core/py/bridge.h"
#include "core/py/dict.h"
#include "core/py/fields.h"
#include "core/py/host_tree.h"
#include "core/py/host_values.h"
#include "core/py/json_text.h"

namespace colloquy::bind::chat {

namespace cp = core::py;

inline py::str text(std::string_view v) { return cp::str_of(v); }

inline void set(const py::object& self, const char* name, py::handle value) { self.attr(name) = value; }

using cp::define_method;
using cp::is_text;
using cp::ordinary_error;

// A history record {"role": role, "content": content}.
inline constexpr auto* message = &colloquy::session::role_message<cp::HostTree>;

// The plain JSON text that the compaction and summary shims measure and
// archive history records by.
inline std::string plain_json(py::handle v) {
  static const core::DumpOptions options = core::DumpOptions::spaced(true);
  return cp::dumps_host(v, options, cp::NonJson::as_text);
}

inline py::module_ colloquy_module() { return py::module_::import("colloquy"); }

// Sets each field to a fresh value, in order (ask.cpp).
void reset_fields(const py::object& self, std::span<const colloquy::session::FieldReset> fields);

// What each file adds to the class (m: the module, whose functions are
// looked up at each call).
void define_construction(py::module_ m, py::object& cls);  // construction.cpp
void define_loop_constants(py::module_& m);                 // live.cpp: ANTHROPIC_THINKING, LIVE_TRANSCRIPT, PLAN_NUDGE*
void define_loop_pieces(py::module_ m, py::object& cls);   // live.cpp: usage, narration, interjections
void define_anthropic_loop(py::module_ m, py::object& cls);
void define_openai_loop(py::module_ m, py::object& cls);
void define_commit_recheck(py::module_ m, py::object& cls);   // recheck.cpp
void define_compaction(py::object& cls);                      // compaction.cpp
void define_summary(py::object& cls);                         // summary.cpp
void define_resume(py::module_ m, py::object& cls);           // resume.cpp
void define_ask_turn(py::module_ m, py::object& cls);         // ask.cpp

}  // namespace colloquy::bind::chat
