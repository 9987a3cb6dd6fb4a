#include "colloquy/upkeep/later_write.h"

#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace colloquy::upkeep {

namespace {

thread_local int finish_later_depth = 0;

// The write under way: the thread is detached, so a process that ends (or
// forks) never meets a joinable thread; its end is told through `done`.
struct LaterWrite {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  pid_t owner = ::getpid();
};

std::mutex under_way_mu;
std::shared_ptr<LaterWrite> under_way;

void wait_for(const std::shared_ptr<LaterWrite>& write) {
  if (!write || write->owner != ::getpid()) return;
  std::unique_lock lock(write->mu);
  write->cv.wait(lock, [&] { return write->done; });
}

void run_quietly(const std::function<void()>& job) noexcept {
  try {
    job();
  } catch (...) {
  }
}

}  // namespace

WritesMayFinishLater::WritesMayFinishLater() { ++finish_later_depth; }
WritesMayFinishLater::~WritesMayFinishLater() { --finish_later_depth; }
bool writes_may_finish_later() { return finish_later_depth > 0; }

void write_later(std::function<void()> job) {
  // One write at a time, in the order they were asked for.
  const std::lock_guard order(under_way_mu);
  wait_for(under_way);
  auto write = std::make_shared<LaterWrite>();
  auto task = std::make_shared<std::function<void()>>(std::move(job));
  try {
    std::thread([write, task] {
      run_quietly(*task);
      const std::lock_guard lock(write->mu);
      write->done = true;
      write->cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the job ran nowhere yet, so it runs here.
    under_way.reset();
    run_quietly(*task);
    return;
  }
  under_way = std::move(write);
}

void wait_for_later_write() {
  std::shared_ptr<LaterWrite> write;
  {
    const std::lock_guard lock(under_way_mu);
    write = under_way;
  }
  wait_for(write);
}

}  // namespace colloquy::upkeep
