/*
 * Maps provider names to vault entry keys and runs the vault operations on them. The public
 * functions pair a key function with one of the shared templates, which build the key first, then
 * check the vault pointer, then call the vault. Accepted providers come from two fixed lists, and
 * a prefix per kind of secret keeps the entries apart.
 */
#include "secure_storage/secrets.h"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

namespace qn {

namespace {

// The API key functions accept these names only; a name missing here fails before the vault is
// asked.
constexpr std::array<std::string_view, 5> VISION_PROVIDERS = {"openai", "anthropic", "gemini",
                                                              "custom", "custom_translation"};
// Shared by the refresh token and the passphrase keys, so a name added here is accepted for both.
constexpr std::array<std::string_view, 2> SYNC_PROVIDERS = {"google_drive", "onedrive"};

// Checks the provider against the accepted list and puts the prefix before it: "openai" with
// "api_key_" gives "api_key_openai". An empty or differently cased name matches no entry and
// answers InvalidPath with the name in its message.
Result<std::string> entry_key(const std::string& provider,
                              std::span<const std::string_view> accepted, const char* prefix,
                              const char* unknown) {
  bool known = std::find(accepted.begin(), accepted.end(), provider) != accepted.end();
  if (!known) return AppError::invalid_path(unknown + provider);
  return prefix + provider;
}

AppError no_vault() { return AppError::secure_storage("the secure store is not set up"); }

// The key function is a parameter so that one body serves every kind of secret. The value is
// passed on as given, with no check here for empty text.
template <typename KeyFn>
Status set_secret(SecretVault* vault, KeyFn key_fn, const std::string& provider,
                  const std::string& value) {
  // The key comes before the vault check, so an unknown provider answers InvalidPath even when the
  // vault is null.
  QN_TRY(std::string key, key_fn(provider));
  if (!vault) return no_vault();
  return vault->set(key, value);
}

template <typename KeyFn>
Result<std::optional<std::string>> get_secret(SecretVault* vault, KeyFn key_fn,
                                              const std::string& provider) {
  QN_TRY(std::string key, key_fn(provider));
  if (!vault) return no_vault();
  return vault->get(key);
}

template <typename KeyFn>
Status delete_secret(SecretVault* vault, KeyFn key_fn, const std::string& provider) {
  QN_TRY(std::string key, key_fn(provider));
  if (!vault) return no_vault();
  return vault->remove(key);
}

// Fetches the secret itself and reports whether there was one. A failed read stays an error and is
// not turned into false, so callers can tell "no secret" from "could not look".
template <typename KeyFn>
Result<bool> has_secret(SecretVault* vault, KeyFn key_fn, const std::string& provider) {
  QN_TRY(std::optional<std::string> value, get_secret(vault, key_fn, provider));
  return value.has_value();
}

SecureStorageStatus unlock(SecretVault* vault, bool retry) {
  // The status type has no error to carry, so a null vault becomes Unavailable here instead of the
  // error from no_vault().
  if (!vault) return SecureStorageStatus::Unavailable;
  return vault->unlock(retry);
}

}  // namespace

// Stored entries are found by these exact prefixes; after a change to one, secrets saved under the
// old key would no longer be found.
Result<std::string> vision_provider_secret_key(const std::string& provider) {
  return entry_key(provider, VISION_PROVIDERS, "api_key_", "unknown vision provider: ");
}
Result<std::string> sync_provider_secret_key(const std::string& provider) {
  return entry_key(provider, SYNC_PROVIDERS, "oauth_refresh_token_", "unknown sync provider: ");
}
// Takes the same providers as the refresh token but another prefix, so "onedrive" owns both
// "oauth_refresh_token_onedrive" and "sync_e2ee_passphrase_onedrive", and setting or deleting one
// leaves the other.
Result<std::string> sync_passphrase_secret_key(const std::string& provider) {
  return entry_key(provider, SYNC_PROVIDERS, "sync_e2ee_passphrase_", "unknown sync provider: ");
}

Status set_api_key(SecretVault* vault, const std::string& provider, const std::string& api_key) {
  return set_secret(vault, vision_provider_secret_key, provider, api_key);
}
Result<std::optional<std::string>> get_api_key(SecretVault* vault, const std::string& provider) {
  return get_secret(vault, vision_provider_secret_key, provider);
}
Status delete_api_key(SecretVault* vault, const std::string& provider) {
  return delete_secret(vault, vision_provider_secret_key, provider);
}
Result<bool> has_api_key(SecretVault* vault, const std::string& provider) {
  return has_secret(vault, vision_provider_secret_key, provider);
}

// The two differ only in the retry flag handed to the vault.
SecureStorageStatus unlock_secure_storage(SecretVault* vault) { return unlock(vault, false); }
SecureStorageStatus retry_secure_storage_unlock(SecretVault* vault) { return unlock(vault, true); }

Status set_sync_refresh_token(SecretVault* vault, const std::string& provider,
                              const std::string& refresh_token) {
  return set_secret(vault, sync_provider_secret_key, provider, refresh_token);
}
Result<std::optional<std::string>> get_sync_refresh_token(SecretVault* vault,
                                                          const std::string& provider) {
  return get_secret(vault, sync_provider_secret_key, provider);
}
Status delete_sync_refresh_token(SecretVault* vault, const std::string& provider) {
  return delete_secret(vault, sync_provider_secret_key, provider);
}
Result<bool> has_sync_refresh_token(SecretVault* vault, const std::string& provider) {
  return has_secret(vault, sync_provider_secret_key, provider);
}

Status set_sync_e2ee_passphrase(SecretVault* vault, const std::string& provider,
                                const std::string& passphrase) {
  return set_secret(vault, sync_passphrase_secret_key, provider, passphrase);
}
Result<std::optional<std::string>> get_sync_e2ee_passphrase(SecretVault* vault,
                                                            const std::string& provider) {
  return get_secret(vault, sync_passphrase_secret_key, provider);
}
Status delete_sync_e2ee_passphrase(SecretVault* vault, const std::string& provider) {
  return delete_secret(vault, sync_passphrase_secret_key, provider);
}

}  // namespace qn
