/*
 * Plays a keychain over an in-memory map, with failures scripted by a mode and an optional hook.
 * Each keychain operation takes the mutex and passes through begin(), which logs the call and
 * picks its failure, before it touches the map. The setup and inspection methods take the same
 * mutex but skip begin(), so they work in any mode and leave no log entry.
 */
#include "secure_storage/memory_backend.h"

namespace qn {

std::optional<MemoryKeychainBackend::Mode> MemoryKeychainBackend::parse_mode(
    std::string_view text) {
  if (text == "ok") return Mode::Ok;
  if (text == "cancel") return Mode::Cancel;
  if (text == "unavailable") return Mode::Unavailable;
  if (text == "fail") return Mode::Fail;
  return std::nullopt;
}

// Expects the caller to hold mu_. The call is logged before a failure is chosen, so refused
// operations are counted too.
std::optional<SecretBackendError> MemoryKeychainBackend::begin(Op op, const std::string& key) {
  calls_.push_back({op, key});
  if (fault_) {
    // The hook runs with mu_ held, so it must not call back into this backend: the mutex is not
    // recursive. Its nullopt hands the decision to the mode.
    if (auto e = fault_(op, key)) return e;
  }
  switch (mode_) {
    case Mode::Ok:
      return std::nullopt;
    case Mode::Cancel:
      return SecretBackendError::canceled("user canceled the keychain prompt");
    case Mode::Unavailable:
      return SecretBackendError::other("the keychain service is not available");
    case Mode::Fail:
      if (op == Op::Read) return std::nullopt;
      return SecretBackendError::other("the keychain refused to change the item");
  }
  return std::nullopt;
}

BackendResult<std::optional<std::string>> MemoryKeychainBackend::read(const std::string& key) {
  std::lock_guard lk(mu_);
  if (auto e = begin(Op::Read, key)) return *e;
  auto it = items_.find(key);
  // A missing key is a success holding an empty optional, not an error.
  if (it == items_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

BackendStatus MemoryKeychainBackend::write(const std::string& key, const std::string& text) {
  std::lock_guard lk(mu_);
  if (auto e = begin(Op::Write, key)) return *e;
  items_[key] = text;
  return std::monostate{};
}

BackendStatus MemoryKeychainBackend::remove(const std::string& key) {
  std::lock_guard lk(mu_);
  if (auto e = begin(Op::Remove, key)) return *e;
  // Erasing an absent key does nothing, so removing twice succeeds both times.
  items_.erase(key);
  return std::monostate{};
}

void MemoryKeychainBackend::set_mode(Mode mode) {
  std::lock_guard lk(mu_);
  mode_ = mode;
}

void MemoryKeychainBackend::set_fault(FaultHook hook) {
  std::lock_guard lk(mu_);
  fault_ = std::move(hook);
}

std::vector<MemoryKeychainBackend::Call> MemoryKeychainBackend::calls() const {
  std::lock_guard lk(mu_);
  return calls_;
}

int MemoryKeychainBackend::count(Op op) const {
  std::lock_guard lk(mu_);
  int n = 0;
  for (const auto& c : calls_) n += c.op == op ? 1 : 0;
  return n;
}

void MemoryKeychainBackend::clear_calls() {
  std::lock_guard lk(mu_);
  calls_.clear();
}

void MemoryKeychainBackend::put_item(const std::string& key, const std::string& text) {
  std::lock_guard lk(mu_);
  items_[key] = text;
}

std::optional<std::string> MemoryKeychainBackend::item(const std::string& key) const {
  std::lock_guard lk(mu_);
  auto it = items_.find(key);
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> MemoryKeychainBackend::item_keys() const {
  std::lock_guard lk(mu_);
  std::vector<std::string> keys;
  for (const auto& entry : items_) keys.push_back(entry.first);
  return keys;
}

}  // namespace qn
