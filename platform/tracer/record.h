// The project's last recorded execution on disk.
#pragma once
#include <optional>
#include <string>

#include "core/json.h"

namespace tracer {

inline constexpr const char* kExecutionIrName = "lastExecutionParsedIR.json";

// Writes the record as `kExecutionIrName` in `dir` (made owner-only when
// missing), whole and owner-only, replacing the previous one.
void save_execution_ir(const std::string& dir, const core::Json& ir);

// The record in `dir`; nullopt when it is absent, unreadable or damaged.
std::optional<core::Json> load_execution_ir(const std::string& dir);

}  // namespace tracer
