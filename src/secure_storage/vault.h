// The secrets vault: every secret of the app in one keychain item holding one JSON
// object, read once per run and served from memory afterwards.
#pragma once

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "models/enums.h"
#include "secure_storage/keychain_backend.h"

namespace qn {

// "unlocked", "canceled", "unavailable".
const char* secure_storage_status_text(SecureStorageStatus status);

// The vault as AppState holds it. Safe to call from several threads at once.
class SecretVault {
 public:
  virtual ~SecretVault() = default;
  virtual Status set(const std::string& key, const std::string& value) = 0;
  virtual Result<std::optional<std::string>> get(const std::string& key) = 0;
  virtual Status remove(const std::string& key) = 0;
  // Loads if needed and reports the outcome; never fails. With `retry`, a vault left
  // canceled by a dismissed prompt asks the keychain again.
  virtual SecureStorageStatus unlock(bool retry) = 0;
  // The app is ending: a call waiting on the keychain ends now, and no later call asks it.
  virtual void close() {}
};

// Entry key to secret, in byte order of the keys.
using SecretMap = std::map<std::string, std::string>;

// The item that holds the whole map.
inline constexpr const char* SECRETS_ITEM_KEY = "secrets_v1";

// Items of the earlier layout, one per secret, migrated into the single item.
inline constexpr std::array<const char*, 9> LEGACY_SECRET_KEYS = {
    "api_key_openai",
    "api_key_anthropic",
    "api_key_gemini",
    "api_key_custom",
    "api_key_custom_translation",
    "oauth_refresh_token_google_drive",
    "oauth_refresh_token_onedrive",
    "sync_e2ee_passphrase_google_drive",
    "sync_e2ee_passphrase_onedrive",
};

// The detail of SecureStorageLocked errors.
inline constexpr std::string_view VAULT_RETRY_MESSAGE =
    "keychain access was canceled; use \"retry\" to ask again";

namespace vault_state {
struct NotLoaded {};
struct Loaded {
  SecretMap secrets;
};
struct Canceled {};
}  // namespace vault_state
using VaultState = std::variant<vault_state::NotLoaded, vault_state::Loaded, vault_state::Canceled>;

class Vault final : public SecretVault {
 public:
  // Touches nothing until the first operation.
  explicit Vault(std::shared_ptr<KeychainBackend> backend);

  Status set(const std::string& key, const std::string& value) override;
  Result<std::optional<std::string>> get(const std::string& key) override;
  Status remove(const std::string& key) override;
  SecureStorageStatus unlock(bool retry) override;
  void close() override;

 private:
  // Under mu_: the loaded map, or why there is none (Canceled gives SecureStorageLocked).
  Result<SecretMap*> ensure_loaded();
  Result<VaultState> load();
  Status save(const SecretMap& secrets);

  std::mutex mu_;
  std::atomic<bool> closed_{false};
  VaultState state_;
  std::shared_ptr<KeychainBackend> backend_;
};

// The item's JSON form: one compact object of strings, keys in byte order.
Result<std::string> serialize_secrets(const SecretMap& secrets);
// Exactly one JSON object of string values, optionally surrounded by JSON white space; a
// key given twice keeps its last value. Error messages never quote the text.
Result<SecretMap> parse_secrets(std::string_view text);

}  // namespace qn
