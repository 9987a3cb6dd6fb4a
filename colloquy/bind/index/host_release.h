// Host objects let go off the caller's path: a replaced index's host values
// (the refined map's records only it held, its node copies, its derived
// tables) are freed on a host thread of the module's own while no caller
// waits for them.
#pragma once
#include <Python.h>

#include <vector>

namespace colloquy::bind::index {

// Starts the release thread in this process unless it runs (or a forked
// child's parent started it). Call with the host's lock held where host code
// may run: never from a deallocation, where a collection the thread's start
// sets off could meet the object being freed.
void ready_release();

// Takes over one reference of each object and lets it go on the release
// thread; at once, here, when no such thread runs (none readied, the host
// shutting down, a forked child, no thread). Runs no host code of its own.
// Call with the host's lock held.
void let_go_later(std::vector<PyObject*> references);

}  // namespace colloquy::bind::index
