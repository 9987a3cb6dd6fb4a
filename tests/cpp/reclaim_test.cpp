// The reclaimer: values freed off the caller's thread, by a run's own
// reclaimer or the process's.
#include "core/reclaim.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/json.h"

using core::Json;

namespace {
// Records on which thread it is destroyed.
struct Tracked {
  explicit Tracked(std::atomic<int>* n, std::atomic<bool>* elsewhere) : count(n), off_caller(elsewhere) {}
  Tracked(Tracked&& o) noexcept : count(std::exchange(o.count, nullptr)), off_caller(o.off_caller), caller(o.caller) {}
  ~Tracked() {
    if (!count) return;
    ++*count;
    if (std::this_thread::get_id() != caller) *off_caller = true;
  }
  std::atomic<int>* count;
  std::atomic<bool>* off_caller;
  std::thread::id caller = std::this_thread::get_id();
};
}  // namespace

TEST(Reclaimer, FreesEveryDiscardedValueOffTheCallersThreadBeforeItEnds) {
  std::atomic<int> freed{0};
  std::atomic<bool> off_caller{false};
  {
    core::Reclaimer reclaimer;
    reclaimer.release_pages();  // nothing queued: harmless
    for (int i = 0; i < 20000; ++i) reclaimer.discard(Tracked(&freed, &off_caller));  // past the backlog bound
    Json big = Json::array();
    for (int i = 0; i < 10000; ++i) big.push_back(Json{{"k", std::string(40, 'x')}});
    reclaimer.discard(std::move(big));
    EXPECT_TRUE(big.is_null() || big.empty());
  }
  EXPECT_EQ(freed.load(), 20000);
  EXPECT_TRUE(off_caller.load());
}

namespace {
// Holds the reclaimer's thread in its destructor until the gate opens.
struct Gate {
  explicit Gate(std::shared_future<void> open, std::promise<void>* entered) : open(std::move(open)), entered(entered) {}
  Gate(Gate&& o) noexcept : open(std::move(o.open)), entered(std::exchange(o.entered, nullptr)) {}
  ~Gate() {
    if (!entered) return;
    entered->set_value();
    open.wait();
  }
  std::shared_future<void> open;
  std::promise<void>* entered;
};
}  // namespace

TEST(Reclaimer, TakesValuesWithoutWaitingAndFinishesOnItsOwnAfterItIsGone) {
  std::promise<void> gate, entered;
  std::atomic<int> freed{0};
  std::atomic<bool> off_caller{false};
  {
    core::Reclaimer reclaimer;
    reclaimer.discard(Gate(gate.get_future().share(), &entered));
    entered.get_future().wait();  // the thread is held inside a free
    // A backlog far past any bound: a caller that waited here would hang.
    for (int i = 0; i < 50000; ++i) reclaimer.discard(Tracked(&freed, &off_caller));
    reclaimer.release_pages();
    reclaimer.finish_in_background();
  }  // gone while its thread still holds values
  EXPECT_EQ(freed.load(), 0);
  gate.set_value();
  // The thread frees the rest on its own, from state that outlived the object.
  while (freed.load() < 50000) std::this_thread::yield();
  EXPECT_TRUE(off_caller.load());
}

namespace {
// Signals where it was freed.
struct Marker {
  Marker(std::promise<std::thread::id>* done) : done(done) {}
  Marker(const Marker&) = delete;
  ~Marker() { done->set_value(std::this_thread::get_id()); }
  std::promise<std::thread::id>* done;
};
}  // namespace

TEST(ReleaseLater, FreesTheLastReferenceOffTheCallersThread) {
  std::promise<std::thread::id> done;
  core::release_later(std::make_shared<const Marker>(&done));
  EXPECT_NE(done.get_future().get(), std::this_thread::get_id());
}

TEST(ReleaseLater, AValueStillHeldElsewhereLivesOn) {
  std::promise<std::thread::id> done;
  std::future<std::thread::id> freed = done.get_future();
  auto kept = std::make_shared<const Marker>(&done);
  core::release_later(kept);
  // Once a later value is freed, the earlier reference has been dropped too.
  std::promise<std::thread::id> after;
  core::release_later(std::make_shared<const Marker>(&after));
  after.get_future().wait();
  EXPECT_EQ(freed.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  kept.reset();
  EXPECT_EQ(freed.get(), std::this_thread::get_id());
}

TEST(ReleaseLater, TakesMovedValuesAndEmptyPointers) {
  std::vector<std::string> big(1 << 14, std::string(40, 'x'));
  core::release_later_value(std::move(big));
  core::release_later(nullptr);
  std::promise<std::thread::id> done;
  core::release_later(std::make_shared<const Marker>(&done));
  done.get_future().wait();  // everything before it went too
}

TEST(ReleaseLater, AForkedChildFreesAtOnce) {
  std::promise<std::thread::id> started;
  core::release_later(std::make_shared<const Marker>(&started));
  started.get_future().wait();  // the parent's thread is running
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::promise<std::thread::id> done;
    std::future<std::thread::id> freed = done.get_future();
    core::release_later(std::make_shared<const Marker>(&done));
    const bool here = freed.wait_for(std::chrono::seconds(0)) == std::future_status::ready &&
                      freed.get() == std::this_thread::get_id();
    ::_exit(here ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

namespace {
// A value whose free takes a while, and says when it is under way.
struct SlowToFree {
  explicit SlowToFree(std::atomic<int>* s) : state(s) {}
  SlowToFree(SlowToFree&& o) noexcept : state(std::exchange(o.state, nullptr)) {}
  ~SlowToFree() {
    if (!state) return;
    *state = 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    *state = 2;
  }
  std::atomic<int>* state;
};
}  // namespace

TEST(Reclaimer, AForkWaitsForAFreeUnderWay) {
  std::atomic<int> state{0};
  core::Reclaimer reclaimer;
  reclaimer.discard(SlowToFree(&state));
  while (state.load() == 0) std::this_thread::yield();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child's copy of the heap was taken with no free half done.
  if (child == 0) ::_exit(state.load() == 2 ? 0 : 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
