#include "colloquy/bind/index/host_release.h"

#include <pybind11/pybind11.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <utility>

namespace colloquy::bind::index {

namespace {

namespace py = pybind11;

// The queue the release thread drains; made once and never torn down, so
// the thread may outlive every other value of the module.
struct ReleaseQueue {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<PyObject*> queue;
  pid_t owner = 0;  // the process the thread runs in
  bool started = false;
  bool refused = false;
};

ReleaseQueue& release_queue() {
  static ReleaseQueue* q = new ReleaseQueue;
  return *q;
}

void drop_all(std::vector<PyObject*>& refs) {
  for (PyObject* o : refs) Py_DECREF(o);
  refs.clear();
}

// The thread's body: waits with the host's lock released, then lets go of
// what was queued with it held. A host that shuts down ends the thread
// where it takes the lock back.
void drain_forever() {
  ReleaseQueue& q = release_queue();
  for (;;) {
    std::vector<PyObject*> batch;
    PyThreadState* saved = PyEval_SaveThread();
    {
      std::unique_lock<std::mutex> lock(q.mu);
      q.cv.wait(lock, [&q] { return !q.queue.empty(); });
      batch.swap(q.queue);
    }
    PyEval_RestoreThread(saved);
    drop_all(batch);
  }
}

// Starts the thread (a daemon thread of the host's) unless it was started
// or refused once.
void start_thread(ReleaseQueue& q) {
  if (q.started || q.refused) return;
  try {
    py::object thread = py::module_::import("threading")
                            .attr("Thread")(py::arg("target") = py::cpp_function(&drain_forever),
                                            py::arg("name") = "colloquy-release", py::arg("daemon") = true);
    thread.attr("start")();
  } catch (py::error_already_set&) {
    PyErr_Clear();
    q.refused = true;
    return;
  }
  q.started = true;
  q.owner = ::getpid();
}

bool host_finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing() != 0;
#else
  return _Py_IsFinalizing() != 0;
#endif
}

}  // namespace

void ready_release() {
  ReleaseQueue& q = release_queue();
  if (!host_finalizing()) start_thread(q);
}

void let_go_later(std::vector<PyObject*> references) {
  if (references.empty()) return;
  ReleaseQueue& q = release_queue();
  // A forked child has no such thread (and its lock may be copied held).
  const bool queued = !host_finalizing() && q.started && q.owner == ::getpid();
  if (!queued) {
    drop_all(references);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(q.mu);
    if (q.queue.empty()) q.queue = std::move(references);
    else q.queue.insert(q.queue.end(), references.begin(), references.end());
  }
  q.cv.notify_one();
}

}  // namespace colloquy::bind::index
