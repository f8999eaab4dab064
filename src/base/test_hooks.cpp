#include "base/test_hooks.h"

#include <algorithm>
#include <vector>

namespace qn::test_hooks {

struct Hook::State {
  std::string pattern;
  int fail_nth = 0;  // the pass that fails; 0 when none does
  std::function<void(const void*, std::type_index)> action;
  std::atomic<int> passes{0};
  std::atomic<bool> fired{false};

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
std::vector<std::shared_ptr<Hook::State>>& armed() {
  static std::vector<std::shared_ptr<Hook::State>> hooks;
  return hooks;
}

void remove(const std::shared_ptr<Hook::State>& state) {
  std::lock_guard lk(g_mu);
  auto& hooks = armed();
  hooks.erase(std::remove(hooks.begin(), hooks.end(), state), hooks.end());
  g_any_armed.store(!hooks.empty(), std::memory_order_relaxed);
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
    const int n = h->passes.fetch_add(1) + 1;
    if (n == h->fail_nth) {
      h->fired = true;
      fail = fail || can_fail;
    }
    if (h->action) h->action(what, type);
  }
  return fail;
}

Hook arm(std::string_view point, int fail_nth,
         std::function<void(const void*, std::type_index)> action) {
  auto state = std::make_shared<Hook::State>();
  state->pattern = std::string(point);
  state->fail_nth = fail_nth;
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

Hook fail_nth(std::string_view point, int n) { return detail::arm(point, n, {}); }

Hook on(std::string_view point, std::function<void()> f) {
  return detail::arm(point, 0, [f = std::move(f)](const void*, std::type_index) { f(); });
}

Pause::Pause(std::string_view point, int nth) : latch_(std::make_shared<Latch>()) {
  hook_ = detail::arm(point, 0,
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
