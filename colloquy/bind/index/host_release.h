// Host objects let go off the caller's path: a replaced index's host values
// (the refined map's records only it held, its node copies, its derived
// tables) are freed on a host thread of the module's own while no caller
// waits for them.
#pragma once
#include <Python.h>

#include <vector>

namespace colloquy::bind::index {

// Takes over one reference of each object and lets it go on the release
// thread (started on first use); at once, here, when no such thread can be
// had (the host shutting down, a forked child, no thread). Call with the
// host's lock held.
void let_go_later(std::vector<PyObject*> references);

}  // namespace colloquy::bind::index
