#include "library/decode_gate.h"

namespace qn {

DecodeGate& DecodeGate::instance() {
  // Never destroyed: a thumbnail thread may still hold a permit while the process exits.
  static DecodeGate* gate = new DecodeGate();
  return *gate;
}

DecodePermit DecodeGate::acquire() {
  DecodeGate& g = instance();
  std::unique_lock lock(g.mu_);
  g.cv_.wait(lock, [&] { return g.free_ > 0; });
  --g.free_;
  return DecodePermit(&g);
}

std::size_t DecodeGate::available() {
  DecodeGate& g = instance();
  std::lock_guard lock(g.mu_);
  return g.free_;
}

void DecodeGate::release() {
  {
    std::lock_guard lock(mu_);
    ++free_;
  }
  cv_.notify_one();
}

}  // namespace qn
