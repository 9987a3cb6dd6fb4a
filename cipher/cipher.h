// cipher's face to its siblings: the C entries it offers beside its
// functions' own (see core/own.h), each under a name of its own.
#pragma once
#include <optional>

#include "cipher/container.h"

struct _object;  // the host's PyObject

namespace cipher {

// "encrypt.text": encrypt's first half. The value's JSON text is written and
// the key read (with the host held, failing as encrypt fails), and `out`
// takes them; the seal runs later on any thread. False with the host's error
// set.
inline constexpr const char* kEncryptTextEntry = "encrypt.text";
using EncryptTextEntry = bool (*)(_object* value, std::optional<PendingSeal>* out);

}  // namespace cipher
