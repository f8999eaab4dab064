// Named points in the back end where a test can watch, hold or fail the work as it passes.
//
// Product code marks a point with `reach` (watch and hold only) or `fails` (a step that can also
// be made to fail: a SQLite write, a file write, a rename, a thumbnail). While no test has armed
// a hook, either costs one relaxed atomic load. Tests arm hooks through the objects below; each
// disarms when it goes out of scope.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>

namespace qn::test_hooks {

namespace detail {
extern std::atomic<bool> g_any_armed;
bool pass(std::string_view point, bool can_fail, const void* what, std::type_index type);
}  // namespace detail

// ---- product side ----

// A place a test may watch or hold; `what` is handed to the test's function.
inline void reach(std::string_view point) {
  if (detail::g_any_armed.load(std::memory_order_relaxed))
    detail::pass(point, false, nullptr, typeid(void));
}
template <typename T>
void reach(std::string_view point, const T& what) {
  if (detail::g_any_armed.load(std::memory_order_relaxed))
    detail::pass(point, false, &what, typeid(T));
}

// A step a test may make fail: true when this pass is to fail, and the caller then answers the
// error the real failure would give. Also watched and held as `reach` is.
[[nodiscard]] inline bool fails(std::string_view point) {
  return detail::g_any_armed.load(std::memory_order_relaxed) &&
         detail::pass(point, true, nullptr, typeid(void));
}

// ---- test side ----

// An armed hook; disarmed when destroyed. Disarming waits until every action of the hook under
// way on another thread has returned, so an action may use what the test's scope holds; an
// action that disarms a hook (its own included) is not waited for by that disarm. `point` is a
// point's name, or a prefix ending in "*"
// ("storage.*"; "*" alone is every point). A pattern with "*" counts and fails only the steps
// marked with `fails`.
class Hook {
 public:
  struct State;
  Hook() = default;
  explicit Hook(std::shared_ptr<State> state);
  Hook(Hook&&) noexcept = default;
  Hook& operator=(Hook&& o) noexcept;
  Hook(const Hook&) = delete;
  Hook& operator=(const Hook&) = delete;
  ~Hook();

  // How many times the work passed the point so far.
  int passes() const;
  // Whether the pass this hook was to fail has come.
  bool fired() const;
  void disarm();

 private:
  std::shared_ptr<State> state_;
};

// Fails the nth pass (from 1) of the point; the others go on.
Hook fail_nth(std::string_view point, int n);
// Fails the nth pass and every one after it, as a disk that stays full or a folder that stays
// unwritable would: the clean-up after the first failure fails too.
Hook fail_from(std::string_view point, int n);
// Runs `f` on the passing thread at every pass, before the work goes on.
Hook on(std::string_view point, std::function<void()> f);
// As above, with the value the point hands over (the type must be the point's own).
template <typename T>
Hook on(std::string_view point, std::function<void(const T&)> f);

// Holds the work at the nth pass of a point until the test lets it go: the latch the test
// waits on and then releases. Destroying it releases the work and disarms the point.
class Pause {
 public:
  Pause(std::string_view point, int nth = 1);
  Pause(const Pause&) = delete;
  Pause& operator=(const Pause&) = delete;
  ~Pause();

  // Blocks until the work is held at the point.
  void wait_reached();
  void release();

 private:
  struct Latch {
    mutable std::mutex mu;
    std::condition_variable cv;
    bool reached = false;
    bool released = false;
  };
  std::shared_ptr<Latch> latch_;
  Hook hook_;
};

// Reached when disarming a hook has to wait for an action of it under way on another thread.
inline constexpr std::string_view DISARM_WAIT_POINT = "test_hooks.disarm_wait";

namespace detail {
Hook arm(std::string_view point, int fail_nth, bool fail_after,
         std::function<void(const void*, std::type_index)> action);
}  // namespace detail

template <typename T>
Hook on(std::string_view point, std::function<void(const T&)> f) {
  return detail::arm(point, 0, false, [f = std::move(f)](const void* what, std::type_index type) {
    // A point that hands over another type is a test's mistake.
    if (!what || type != std::type_index(typeid(T))) std::abort();
    f(*static_cast<const T*>(what));
  });
}

}  // namespace qn::test_hooks
