// The test hooks themselves: failing a pass, and disarming while an action is under way.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/test_hooks.h"

namespace qn::test_hooks {
namespace {

constexpr std::string_view POINT = "test.point";
constexpr std::string_view OTHER = "test.other";

// A one-way door a thread waits at until another opens it; opening twice is harmless.
class Gate {
 public:
  void open() {
    std::lock_guard lk(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

TEST(TestHooks, FailNthFailsThatPassAloneAndFailFromEveryPassFromItOn) {
  const struct {
    const char* name;
    bool from;
    std::vector<bool> failed;
  } cases[] = {
      {"the nth alone", false, {false, true, false, false}},
      {"from the nth on", true, {false, true, true, true}},
  };
  for (const auto& c : cases) {
    Hook hook = c.from ? fail_from(POINT, 2) : fail_nth(POINT, 2);
    std::vector<bool> failed;
    failed.reserve(c.failed.size());
    for (int i = 0; i < 4; ++i) failed.push_back(fails(POINT));
    EXPECT_EQ(failed, c.failed) << c.name;
    EXPECT_TRUE(hook.fired()) << c.name;
    EXPECT_EQ(hook.passes(), 4) << c.name;
    hook.disarm();
    EXPECT_FALSE(fails(POINT)) << c.name << ": a disarmed hook fails nothing";
  }
}

// Arms a hook whose action, held on another thread, writes into this frame, and drops the hook
// while it is held: the drop waits for the action (it is let go once the drop waits), so the
// frame is still there when the action writes to it, and the write is seen here. Had the drop
// not waited, the frame would be gone (a stack-use-after-return under ASan) and 0 answered.
int written_before_the_hook_went(Gate& let_go, std::thread& worker) {
  int written = 0;
  Gate entered;
  {
    // Declared first, so it is still armed when the held hook goes.
    Hook waits = on(DISARM_WAIT_POINT, [&] { let_go.open(); });
    Hook hook = on(POINT, [&] {
      entered.open();
      let_go.wait();
      written = 1;
    });
    worker = std::thread([] { reach(POINT); });
    entered.wait();
  }
  return written;
}

TEST(TestHooks, DisarmWaitsForAnActionUnderWayOnAnotherThread) {
  Gate let_go;
  std::thread worker;
  EXPECT_EQ(written_before_the_hook_went(let_go, worker), 1);
  let_go.open();
  worker.join();
}

// None of these may hang: a disarm never waits for an action it is called from, directly or
// through a chain of threads each waiting for the other.
TEST(TestHooks, DisarmFromInsideAnActionDoesNotWaitForItself) {
  {
    // Its own hook, from its own action.
    std::optional<Hook> hook;
    hook = on(POINT, [&] { hook->disarm(); });
    reach(POINT);
    reach(POINT);
    EXPECT_EQ(hook->passes(), 1) << "disarmed by its first action";
  }
  {
    // A hook whose action is further up this thread's stack.
    std::optional<Hook> outer;
    Hook inner = on(OTHER, [&] { outer->disarm(); });
    outer = on(POINT, [] { reach(OTHER); });
    reach(POINT);
    EXPECT_EQ(inner.passes(), 1);
    reach(POINT);
    EXPECT_EQ(inner.passes(), 1) << "the outer hook was disarmed";
  }
  {
    // Two threads, each inside one hook's action and disarming the other's.
    std::optional<Hook> a;
    std::optional<Hook> b;
    Gate a_in;
    Gate b_in;
    a = on(POINT, [&] {
      a_in.open();
      b_in.wait();
      b->disarm();
    });
    b = on(OTHER, [&] {
      b_in.open();
      a_in.wait();
      a->disarm();
    });
    std::thread one([] { reach(POINT); });
    std::thread two([] { reach(OTHER); });
    one.join();
    two.join();
    EXPECT_EQ(a->passes(), 1);
    EXPECT_EQ(b->passes(), 1);
  }
}

}  // namespace
}  // namespace qn::test_hooks
