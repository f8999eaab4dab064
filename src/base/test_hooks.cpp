#include "base/test_hooks.h"

#include <algorithm>
#include <map>
#include <set>
#include <thread>
#include <vector>

namespace qn::test_hooks {

struct Hook::State {
  std::string pattern;
  int fail_nth = 0;  // the pass that fails; 0 when none does
  std::function<void(const void*, std::type_index)> action;
  bool fail_after = false;  // every pass from fail_nth on fails, not that one alone
  std::atomic<int> passes{0};
  std::atomic<bool> fired{false};
  bool armed = true;  // guarded by g_mu

  bool matches(std::string_view point, bool can_fail) const {
    if (!pattern.empty() && pattern.back() == '*') {
      return can_fail && point.starts_with(std::string_view(pattern).substr(0, pattern.size() - 1));
    }
    return point == pattern;
  }
};

namespace detail {

std::atomic<bool> g_any_armed{false};

namespace {

std::mutex g_mu;
// Signalled whenever an action returns or a removal starts waiting.
std::condition_variable g_changed;

std::vector<std::shared_ptr<Hook::State>>& armed() {
  static std::vector<std::shared_ptr<Hook::State>> hooks;
  return hooks;
}

// What a thread is doing with hooks, while it does anything: the hooks whose actions it is
// inside (an action may pass another point) and the hook whose removal it waits for.
struct ThreadUse {
  std::vector<const Hook::State*> inside;
  const Hook::State* waiting_for = nullptr;
};
// Guarded by g_mu.
std::map<std::thread::id, ThreadUse>& uses() {
  static std::map<std::thread::id, ThreadUse> threads;
  return threads;
}

void forget_if_idle(std::thread::id id) {
  auto& all = uses();
  auto it = all.find(id);
  if (it != all.end() && it->second.inside.empty() && !it->second.waiting_for) all.erase(it);
}

// Whether the thread `other` waits, directly or through other waiting threads, for a hook
// whose action `self` is inside. Called with g_mu held.
bool waits_on(std::thread::id other, std::thread::id self, std::set<std::thread::id>& seen) {
  if (!seen.insert(other).second) return false;
  auto& all = uses();
  const auto it = all.find(other);
  if (it == all.end() || !it->second.waiting_for) return false;
  const Hook::State* awaited = it->second.waiting_for;
  for (const auto& [id, use] : all) {
    if (std::ranges::find(use.inside, awaited) == use.inside.end()) continue;
    if (id == self || waits_on(id, self, seen)) return true;
  }
  return false;
}

// Whether an action of `state` is under way on a thread other than this one that does not
// itself wait for this thread: such an action must return before its hook is gone.
bool running_elsewhere(const Hook::State* state) {
  const auto self = std::this_thread::get_id();
  for (const auto& [id, use] : uses()) {
    if (id == self || std::ranges::find(use.inside, state) == use.inside.end()) continue;
    std::set<std::thread::id> seen;
    if (!waits_on(id, self, seen)) return true;
  }
  return false;
}

void remove(const std::shared_ptr<Hook::State>& state) {
  std::unique_lock lk(g_mu);
  auto& hooks = armed();
  hooks.erase(std::remove(hooks.begin(), hooks.end(), state), hooks.end());
  g_any_armed.store(!hooks.empty(), std::memory_order_relaxed);
  state->armed = false;
  // An action under way may still use what the test gave it (its locals, above all), so the
  // hook goes only once the last one has returned. An action of it on this very thread (the
  // removal comes from inside it) is not waited for, nor one on a thread that waits for this
  // one: either would never return.
  if (!running_elsewhere(state.get())) return;
  const auto self = std::this_thread::get_id();
  uses()[self].waiting_for = state.get();
  g_changed.notify_all();
  lk.unlock();
  reach(DISARM_WAIT_POINT);
  lk.lock();
  g_changed.wait(lk, [&] { return !running_elsewhere(state.get()); });
  uses()[self].waiting_for = nullptr;
  forget_if_idle(self);
  g_changed.notify_all();
}

// Counts an action of `h` under way on this thread; false when it was disarmed meanwhile.
bool enter(const std::shared_ptr<Hook::State>& h) {
  std::lock_guard lk(g_mu);
  if (!h->armed) return false;
  uses()[std::this_thread::get_id()].inside.push_back(h.get());
  return true;
}

void leave(const std::shared_ptr<Hook::State>& h) {
  std::lock_guard lk(g_mu);
  const auto self = std::this_thread::get_id();
  auto& inside = uses()[self].inside;
  inside.erase(std::ranges::find(inside, h.get()));
  forget_if_idle(self);
  g_changed.notify_all();
}

}  // namespace

bool pass(std::string_view point, bool can_fail, const void* what, std::type_index type) {
  std::vector<std::shared_ptr<Hook::State>> hit;
  {
    std::lock_guard lk(g_mu);
    for (const auto& h : armed()) {
      if (h->matches(point, can_fail)) hit.push_back(h);
    }
  }
  bool fail = false;
  // Outside the lock: an action may hold this thread until the test lets it go.
  for (const auto& h : hit) {
    if (!enter(h)) continue;
    const int n = h->passes.fetch_add(1) + 1;
    if (n == h->fail_nth || (h->fail_after && h->fail_nth > 0 && n > h->fail_nth)) {
      h->fired = true;
      fail = fail || can_fail;
    }
    if (h->action) h->action(what, type);
    leave(h);
  }
  return fail;
}

Hook arm(std::string_view point, int fail_nth, bool fail_after,
         std::function<void(const void*, std::type_index)> action) {
  auto state = std::make_shared<Hook::State>();
  state->pattern = std::string(point);
  state->fail_nth = fail_nth;
  state->fail_after = fail_after;
  state->action = std::move(action);
  std::lock_guard lk(g_mu);
  armed().push_back(state);
  g_any_armed.store(true, std::memory_order_relaxed);
  return Hook(state);
}

}  // namespace detail

Hook::Hook(std::shared_ptr<State> state) : state_(std::move(state)) {}

Hook& Hook::operator=(Hook&& o) noexcept {
  if (this != &o) {
    disarm();
    state_ = std::move(o.state_);
  }
  return *this;
}

Hook::~Hook() { disarm(); }

int Hook::passes() const { return state_ ? state_->passes.load() : 0; }

bool Hook::fired() const { return state_ && state_->fired.load(); }

void Hook::disarm() {
  if (state_) detail::remove(state_);
}

Hook fail_nth(std::string_view point, int n) { return detail::arm(point, n, false, {}); }

Hook fail_from(std::string_view point, int n) { return detail::arm(point, n, true, {}); }

Hook on(std::string_view point, std::function<void()> f) {
  return detail::arm(point, 0, false, [f = std::move(f)](const void*, std::type_index) { f(); });
}

Pause::Pause(std::string_view point, int nth) : latch_(std::make_shared<Latch>()) {
  hook_ = detail::arm(point, 0, false,
                      [latch = latch_, nth, seen = std::make_shared<std::atomic<int>>(0)](
                          const void*, std::type_index) {
                        if (seen->fetch_add(1) + 1 != nth) return;
                        std::unique_lock lk(latch->mu);
                        latch->reached = true;
                        latch->cv.notify_all();
                        latch->cv.wait(lk, [&] { return latch->released; });
                      });
}

Pause::~Pause() {
  release();
  hook_.disarm();
}

void Pause::wait_reached() {
  std::unique_lock lk(latch_->mu);
  latch_->cv.wait(lk, [&] { return latch_->reached; });
}

void Pause::release() {
  std::lock_guard lk(latch_->mu);
  latch_->released = true;
  latch_->cv.notify_all();
}

}  // namespace qn::test_hooks
