// The process-wide bound on full image decodes: two permits shared by every thumbnail thread,
// so a burst of imports never decodes more than two large pictures at once. A freed permit goes
// to the thread that asked last: in a burst of imports that is the newest image, the one at the
// top of the galleries, which would otherwise show its full-size file until the backlog of
// older thumbnails had cleared.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string_view>
#include <vector>

namespace qn {

class DecodePermit;

// Test point reached when a caller of DecodeGate::acquire has joined the waiters.
inline constexpr std::string_view DECODE_WAIT_POINT = "decode_gate.wait";

class DecodeGate {
 public:
  static constexpr std::size_t PERMITS = 2;

  // Blocks until a permit is free and takes it; never fails, never times out.
  [[nodiscard]] static DecodePermit acquire();
  // Permits free right now, and callers blocked in `acquire`; for diagnostics and tests.
  static std::size_t available();
  static std::size_t waiting();

 private:
  friend class DecodePermit;
  DecodeGate() = default;
  static DecodeGate& instance();
  void release();

  // One blocked caller: woken alone, with the permit already handed over.
  struct Waiter {
    std::condition_variable cv;
    bool granted = false;
  };

  std::mutex mu_;
  std::vector<Waiter*> waiters_;  // oldest first
  std::size_t free_ = PERMITS;
};

// One taken permit; giving it back (end of scope, unwinding included) wakes one waiter.
class [[nodiscard]] DecodePermit {
 public:
  DecodePermit(const DecodePermit&) = delete;
  DecodePermit& operator=(const DecodePermit&) = delete;
  DecodePermit(DecodePermit&& other) noexcept : gate_(other.gate_) { other.gate_ = nullptr; }
  DecodePermit& operator=(DecodePermit&&) = delete;
  ~DecodePermit() {
    if (gate_) gate_->release();
  }

 private:
  friend class DecodeGate;
  explicit DecodePermit(DecodeGate* gate) : gate_(gate) {}
  DecodeGate* gate_;
};

}  // namespace qn
