// A keychain that lives in memory: the backend of tests and of the devserver, which
// scripts it to play the desktop keychain's failures.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "secure_storage/keychain_backend.h"

namespace qn {

class MemoryKeychainBackend final : public KeychainBackend {
 public:
  enum class Mode {
    Ok,           // behaves like a working keychain
    Cancel,       // every operation: the user dismissed the prompt
    Unavailable,  // every operation: no keychain service to talk to
    Fail,         // reads work; writes and removals are refused
  };
  // "ok", "cancel", "unavailable", "fail"; nullopt for any other text.
  static std::optional<Mode> parse_mode(std::string_view text);

  enum class Op { Read, Write, Remove };
  struct Call {
    Op op;
    std::string key;
    bool operator==(const Call&) const = default;
  };
  // Decides, before the mode, whether one operation fails; nullopt lets it through.
  using FaultHook = std::function<std::optional<SecretBackendError>(Op, const std::string& key)>;

  BackendResult<std::optional<std::string>> read(const std::string& key) override;
  BackendStatus write(const std::string& key, const std::string& text) override;
  BackendStatus remove(const std::string& key) override;

  void set_mode(Mode mode);
  void set_fault(FaultHook hook);

  // Every operation the vault asked for, in order, failed ones included.
  std::vector<Call> calls() const;
  int count(Op op) const;
  void clear_calls();

  // Direct access to the items, for setting up and checking; not recorded as calls.
  void put_item(const std::string& key, const std::string& text);
  std::optional<std::string> item(const std::string& key) const;
  std::vector<std::string> item_keys() const;

 private:
  // Records the call; the failure it must give, if any.
  std::optional<SecretBackendError> begin(Op op, const std::string& key);

  mutable std::mutex mu_;
  Mode mode_ = Mode::Ok;
  FaultHook fault_;
  std::map<std::string, std::string> items_;
  std::vector<Call> calls_;
};

}  // namespace qn
