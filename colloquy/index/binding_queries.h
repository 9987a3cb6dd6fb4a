// The id-taking queries on a binding id, as search_symbols hands them out:
// its origins, its uses and its profile; and, for the queries that have no
// meaning on a value (its callers, its body), an answer that says so and
// names the tool that does.
#pragma once
#include <optional>
#include <string>

#include "colloquy/index/code_index.h"
#include "colloquy/index/flow_forward.h"

namespace colloquy::index {

// The binding that `name` is the exact id of, or nullptr.
const Binding* exact_binding(const CodeIndex& index, const std::string& name);

// backflow on a binding: where each of its assigned values comes from.
Json binding_origins(const CodeIndex& index, const std::string& bid);

// forwardflow on a binding: where its value goes from its first assignment on.
Json binding_uses(const CodeIndex& index, FlowSources& sources, const std::string& bid);

// profile on a binding: its row, its assignments, its origins and its uses.
Json binding_profile(const CodeIndex& index, FlowSources& sources, const std::string& bid, const std::string& more);

// The file a binding lives in, and its line (the first assignment's), when recorded.
std::string binding_path(const CodeIndex& index, const Binding& binding);
std::optional<std::int64_t> binding_line(const CodeIndex& index, const Binding& binding);

// The queries a value does not answer.
enum class ValueQuery { callers, call_tree, hierarchy, skim, trace_path, external_calls, unresolved_calls,
                        dependencies };

// The answer of `query` for a binding id, saying what the query is for and
// which tool answers it on a value; nullopt when `name` is no binding id.
// Tool names in the fixed texts are aliased when `aliasing` is on.
std::optional<Json> value_query_refusal(const CodeIndex& index, const std::string& name, ValueQuery query,
                                        bool aliasing);

}  // namespace colloquy::index
