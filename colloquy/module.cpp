// colloquy: the agent module. Importing it runs the setup once (bind/setup.cpp):
// its dependencies, the load-time switches, the settings, model tables, tool
// catalogue and prompt texts as constants, its functions and its classes.
//
// The module is created in two phases: the host makes the module object, then
// runs the exec slot that fills it. A step that fails leaves its error with
// the importer, and the host drops the half-made module from sys.modules, so
// a later import runs the whole setup again.
#include <pybind11/pybind11.h>

#include "colloquy/bind/bindings.h"
#include "colloquy/tools/shell.h"
#include "core/process.h"
#include "core/py/bridge.h"

namespace py = pybind11;

namespace {

int exec_colloquy(PyObject* module) {
  try {
    core::py::register_errors();
    // Before any child runs: the keys leave the environment block that a
    // child could read through /proc.
    core::scrub_initial_environment({std::begin(colloquy::tools::HIDDEN_VARIABLES),
                                     std::end(colloquy::tools::HIDDEN_VARIABLES)});
    py::module_ m = py::reinterpret_borrow<py::module_>(module);
    colloquy::bind::run_setup(m);
    return 0;
  } catch (...) {
    core::py::set_error_from_current_exception();
    return -1;
  }
}

PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_colloquy)},
    {0, nullptr},
};

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT,
    "colloquy",
    "The agent: code index, tools, map upkeep and chat sessions over a project's map.",
    0,
    nullptr,
    slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

extern "C" PYBIND11_EXPORT PyObject* PyInit_colloquy() { return PyModuleDef_Init(&definition); }
