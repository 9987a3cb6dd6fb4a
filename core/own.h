// What each extension module bound under its names as its load ended, as
// opaque addresses, and the C entries a module offers for its functions.
// Every module carries its own copy of the Python kit, so the table lives
// here, in the shared library. A sibling that looks a module's function up
// at each call (a host may have put its own in its place) asks whether what
// it found is still the module's own, and then may run the module's C++
// instead of calling through the host.
#pragma once
#include <string_view>

#include "core/api.h"

namespace core::own {

// A module's C entry for one of its functions; its caller casts it back to
// the entry's own type.
using Entry = void (*)();

// Notes `object` as what `module` bound under `name`, replacing an earlier
// note (a module whose load failed loads again with new objects).
CORE_API void note(std::string_view module, std::string_view name, const void* object);
// Whether `object` is what `module` bound under `name`.
CORE_API bool is(std::string_view module, std::string_view name, const void* object);

// Offers a C entry for module.name.
CORE_API void offer(std::string_view module, std::string_view name, Entry entry);
// The C entry offered for module.name, or nullptr.
CORE_API Entry entry(std::string_view module, std::string_view name);

}  // namespace core::own
