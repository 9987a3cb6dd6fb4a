// refiner's entry points, one short shim each; module.cpp binds them.
#pragma once
#include <pybind11/pybind11.h>

#include <string>

namespace refiner::bind {

namespace py = pybind11;

// Node records and classifications (nodes.cpp).
py::dict build_nodes(py::handle data);
py::object UI_category_of(py::handle type_name);
py::object graph_role_of(py::handle item);
py::object module_graph_role(py::handle f);

// Skims (skims.cpp).
py::dict build_skims(py::handle data, py::handle candidate_edges, py::handle max_steps);
// Offers build_skims' two parts as C entries (refiner/bind/host_values.h).
void offer_skim_entries();

// Call edges, directory ids, argument texts (utilities.cpp).
py::dict load_call_edges(py::handle data);
std::string dir_node_id(py::handle dir_parts);
py::list split_top_level_args(py::handle arg_text);
py::list build_candidate_edges(py::handle data);

// The enriched map and the command line (document.cpp).
py::dict parse(py::handle data);
// Offers parse with earlier node records to copy as a C entry (host_values.h).
void offer_parse_entry();
void run_main();

}  // namespace refiner::bind
