#include "library/decode_gate.h"

#include "base/test_hooks.h"

namespace qn {

DecodeGate& DecodeGate::instance() {
  // Never destroyed: a thumbnail thread may still hold a permit while the process exits.
  static DecodeGate* gate = new DecodeGate();
  return *gate;
}

DecodePermit DecodeGate::acquire() {
  DecodeGate& g = instance();
  std::unique_lock lock(g.mu_);
  if (g.free_ > 0) {
    --g.free_;
    return DecodePermit(&g);
  }
  Waiter self;
  g.waiters_.push_back(&self);
  // Under the gate's lock: what a test does here must not use the gate.
  test_hooks::reach(DECODE_WAIT_POINT);
  self.cv.wait(lock, [&] { return self.granted; });
  return DecodePermit(&g);
}

std::size_t DecodeGate::available() {
  DecodeGate& g = instance();
  std::lock_guard lock(g.mu_);
  return g.free_;
}

std::size_t DecodeGate::waiting() {
  DecodeGate& g = instance();
  std::lock_guard lock(g.mu_);
  return g.waiters_.size();
}

void DecodeGate::release() {
  std::lock_guard lock(mu_);
  if (waiters_.empty()) {
    ++free_;
    return;
  }
  // The permit passes straight to the newest waiter, so no other caller can take it first.
  Waiter* next = waiters_.back();
  waiters_.pop_back();
  next->granted = true;
  next->cv.notify_one();
}

}  // namespace qn
