// The secrets the commands keep in the vault: each turns a provider name into a vault entry key
// and does one vault operation. Nothing else is read or written. A missing vault (a state built
// without one) answers like a keychain that is not there.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "secure_storage/vault.h"

namespace qn {

// Entry keys. An unknown provider (compared byte for byte) is InvalidPath.
Result<std::string> vision_provider_secret_key(const std::string& provider);
Result<std::string> sync_provider_secret_key(const std::string& provider);
Result<std::string> sync_passphrase_secret_key(const std::string& provider);

Status set_api_key(SecretVault* vault, const std::string& provider, const std::string& api_key);
Result<std::optional<std::string>> get_api_key(SecretVault* vault, const std::string& provider);
Status delete_api_key(SecretVault* vault, const std::string& provider);
Result<bool> has_api_key(SecretVault* vault, const std::string& provider);

SecureStorageStatus unlock_secure_storage(SecretVault* vault);
SecureStorageStatus retry_secure_storage_unlock(SecretVault* vault);

Status set_sync_refresh_token(SecretVault* vault, const std::string& provider,
                              const std::string& refresh_token);
Result<std::optional<std::string>> get_sync_refresh_token(SecretVault* vault,
                                                          const std::string& provider);
Status delete_sync_refresh_token(SecretVault* vault, const std::string& provider);
Result<bool> has_sync_refresh_token(SecretVault* vault, const std::string& provider);

Status set_sync_e2ee_passphrase(SecretVault* vault, const std::string& provider,
                                const std::string& passphrase);
Result<std::optional<std::string>> get_sync_e2ee_passphrase(SecretVault* vault,
                                                            const std::string& provider);
Status delete_sync_e2ee_passphrase(SecretVault* vault, const std::string& provider);

}  // namespace qn
