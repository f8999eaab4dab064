// The process-wide bound on full image decodes: two permits shared by every thumbnail thread,
// so a burst of imports never decodes more than two large pictures at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace qn {

class DecodePermit;

class DecodeGate {
 public:
  static constexpr std::size_t PERMITS = 2;

  // Blocks until a permit is free and takes it; never fails, never times out.
  [[nodiscard]] static DecodePermit acquire();
  // Permits free right now; for diagnostics and tests.
  static std::size_t available();

 private:
  friend class DecodePermit;
  DecodeGate() = default;
  static DecodeGate& instance();
  void release();

  std::mutex mu_;
  std::condition_variable cv_;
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
