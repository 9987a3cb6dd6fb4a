// Binding lookup: the owner-qualified shorthand for bindings and a
// binding's one-line row.
#pragma once
#include <string>
#include <vector>

#include "colloquy/index/code_index.h"

namespace colloquy::index {

// The binding ids, in `bindings` order, whose name lower-cased is the text
// after the last "::" (else ".") and whose tag-free scope, lower-cased,
// ends with the text before it; empty for a text with neither separator.
std::vector<std::string> resolve_binding(const CodeIndex& index, const std::string& name_or_id);

// The BindingRow of a binding id; KeyError for an id that is not one.
Json binding_brief(const CodeIndex& index, const std::string& bid);

}  // namespace colloquy::index
