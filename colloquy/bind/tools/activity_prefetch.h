// The targets of a write's activity event, resolved on a thread of their own
// while the write runs. The event of an edit names what its locator resolves
// to on the index the call was given; that index is not changed by the call,
// so the answer made beside the write is the one the record would make after
// it. The module's own record takes it only while the index is the module's
// own class with its own `_resolve` and asks for the same name on the same
// core tables; otherwise the record resolves as it always did.
#pragma once
#include <pybind11/pybind11.h>

#include <memory>

namespace colloquy::bind {

namespace py = pybind11;

// One tool call's prefetch, the innermost of the calling thread while it lives.
class ActivityPrefetch {
 public:
  ActivityPrefetch();
  ~ActivityPrefetch();  // waits for the resolve it started
  ActivityPrefetch(const ActivityPrefetch&) = delete;
  ActivityPrefetch& operator=(const ActivityPrefetch&) = delete;

  // Starts resolving the event's locator when the call is an edit on the
  // module's own index; call it once the input is coerced. Reads
  // only plain values of the input and runs no host code; a value it cannot
  // read plainly starts nothing.
  void start(const py::object& index, const py::object& name, const py::object& tool_input,
             const py::object& session);

  struct State;
  State* state() { return state_.get(); }  // none when nothing was started

 private:
  void begin(const py::object& index, const py::object& name, const py::object& tool_input,
             const py::object& session);

  std::shared_ptr<State> state_;  // shared with its thread
  ActivityPrefetch* outer_;
};

}  // namespace colloquy::bind
