// A cache file written off the caller's thread. The turn of a chat session
// may let its checkpoint finish after its save returns: the save writes the
// value's text with the host held, then the seal, the write and the move run
// on a thread of their own while the turn goes on. The process has at most
// one such write under way; every later read or write of a cache file, the
// end of the turn and the process's exit wait for it first.
#pragma once
#include <functional>

namespace colloquy::upkeep {

// While one lives on a thread, a checkpoint saved there may finish later.
class WritesMayFinishLater {
 public:
  WritesMayFinishLater();
  ~WritesMayFinishLater();
  WritesMayFinishLater(const WritesMayFinishLater&) = delete;
  WritesMayFinishLater& operator=(const WritesMayFinishLater&) = delete;
};
bool writes_may_finish_later();

// Runs `job` on a thread of its own, once the write under way (if any) is
// done; a job that cannot get a thread runs here. Nothing the job raises
// leaves it: a later write is one whose failure no caller hears of.
void write_later(std::function<void()> job);

// Waits until the write under way, if any, is done. A forked child never
// waits for its parent's.
void wait_for_later_write();

}  // namespace colloquy::upkeep
