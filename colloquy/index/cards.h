// Definition and binding cards. The core's copy of the map keeps no
// definition entries, imports or candidate records; the card reads them from
// the holder of the host's tables through CardSources, one key at a time.
#pragma once
#include <string>
#include <vector>

#include "colloquy/index/code_index.h"

namespace colloquy::index {

class CardSources {
 public:
  virtual ~CardSources() = default;
  // defs[scope][name]: a binding's DefEntry list.
  virtual Json binding_seq(const Binding& binding) const = 0;
  // defs[scope]: a scope's names and their DefEntry lists; an empty map when none.
  virtual Json scope_defs(const std::string& scope) const = 0;
  // imports_by_file[path]; an empty list when none.
  virtual Json file_imports(const std::string& path) const = 0;
  // candidates_by_caller[caller]: CandidateEdge records; an empty list when none.
  virtual Json candidate_entries(const std::string& caller) const = 0;
  // candidate_callers_of[id]; empty when none.
  virtual std::vector<std::string> candidate_callers(const std::string& id) const = 0;
};

// The BindingCard of a key of `bindings` (KeyError otherwise); `note` is the
// card's note as the model sees it (tool names aliased).
Json binding_card(const CodeIndex& index, const CardSources& sources, const std::string& bid,
                  const std::string& note);

// get_definition: the binding card, the DefinitionCard, the resolver's
// ambiguity map, {"ambiguous": binding rows} or the no-match error.
Json definition(const CodeIndex& index, const CardSources& sources, const std::string& query,
                const std::string& binding_note);

}  // namespace colloquy::index
