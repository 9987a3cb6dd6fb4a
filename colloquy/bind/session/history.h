// The plain JSON text that the compaction and summary shims measure and
// archive history records by.
#pragma once
#include <string>
#include <string_view>

#include "colloquy/bind/session/kit.h"
#include "core/json.h"
#include "core/py/json_text.h"

namespace colloquy::bind::chat {

// The plain JSON text form every measure and archive uses.
inline std::string plain_json(py::handle v) {
  static const core::DumpOptions options = core::DumpOptions::spaced(true);
  return cp::dumps_host(v, options, cp::NonJson::as_text);
}

}  // namespace colloquy::bind::chat
