#include "secure_storage/vault.h"

#include <nlohmann/json.hpp>

namespace qn {

namespace {

constexpr const char* UNREADABLE_PREFIX = "the stored secrets could not be read: ";

AppError locked_error() {
  return AppError::secure_storage_locked(std::string(VAULT_RETRY_MESSAGE));
}

// Accepts one object of strings and nothing else. Messages name the place of a fault,
// never the text around it, which may hold a secret.
class SecretsReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit SecretsReader(SecretMap& out) : out_(out) {}
  const std::string& message() const { return message_; }

  bool null() override { return not_a_string(); }
  bool boolean(bool) override { return not_a_string(); }
  bool number_integer(number_integer_t) override { return not_a_string(); }
  bool number_unsigned(number_unsigned_t) override { return not_a_string(); }
  bool number_float(number_float_t, const string_t&) override { return not_a_string(); }
  bool binary(binary_t&) override { return not_a_string(); }
  bool string(string_t& s) override {
    if (!in_object_) return not_a_string();
    out_[key_] = std::move(s);
    return true;
  }
  bool start_object(std::size_t) override {
    if (in_object_) return not_a_string();
    in_object_ = true;
    return true;
  }
  bool key(string_t& k) override {
    key_ = std::move(k);
    return true;
  }
  bool end_object() override {
    in_object_ = false;
    return true;
  }
  bool start_array(std::size_t) override { return not_a_string(); }
  bool end_array() override { return false; }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception&) override {
    message_ = "invalid JSON at byte " + std::to_string(position);
    return false;
  }

 private:
  bool not_a_string() {
    message_ =
        in_object_ ? "the value of an entry is not a string" : "the item is not a JSON object";
    return false;
  }

  SecretMap& out_;
  std::string key_;
  std::string message_;
  bool in_object_ = false;
};

}  // namespace

const char* secure_storage_status_text(SecureStorageStatus status) {
  switch (status) {
    case SecureStorageStatus::Unlocked:
      return "unlocked";
    case SecureStorageStatus::Canceled:
      return "canceled";
    case SecureStorageStatus::Unavailable:
      return "unavailable";
  }
  return "unavailable";
}

Result<std::string> serialize_secrets(const SecretMap& secrets) {
  nlohmann::json obj = nlohmann::json::object();
  for (const auto& [k, v] : secrets) obj[k] = v;
  try {
    return obj.dump();
  } catch (const nlohmann::json::exception&) {
    // The library's message quotes the offending bytes; keep them out of the error.
    return AppError::secure_storage("the secrets could not be written: a text is not valid UTF-8");
  }
}

Result<SecretMap> parse_secrets(std::string_view text) {
  SecretMap out;
  SecretsReader reader(out);
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, true);
  } catch (const nlohmann::json::exception&) {
    ok = false;
  }
  if (!ok) {
    std::string msg = reader.message().empty() ? "invalid JSON" : reader.message();
    return AppError::secure_storage(UNREADABLE_PREFIX + msg);
  }
  return out;
}

Vault::Vault(std::shared_ptr<KeychainBackend> backend)
    : state_(vault_state::NotLoaded{}), backend_(std::move(backend)) {}

namespace {
AppError closing_error() {
  return AppError::secure_storage("the keychain is no longer asked: the app is closing");
}
}  // namespace

void Vault::close() {
  // Not under mu_: the call that waits on the keychain holds it.
  closed_ = true;
  backend_->interrupt();
}

Status Vault::save(const SecretMap& secrets) {
  if (closed_) return closing_error();
  QN_TRY(std::string text, serialize_secrets(secrets));
  auto written = backend_->write(SECRETS_ITEM_KEY, text);
  if (written.ok()) return {};
  if (written.error().kind == SecretBackendError::Kind::Canceled) return locked_error();
  return AppError::secure_storage(written.error().text);
}

Result<VaultState> Vault::load() {
  if (closed_) return closing_error();
  auto item = backend_->read(SECRETS_ITEM_KEY);
  if (!item.ok()) {
    if (item.error().kind == SecretBackendError::Kind::Canceled) {
      return VaultState(vault_state::Canceled{});
    }
    return AppError::secure_storage(item.error().text);
  }
  if (item.value()) {
    QN_TRY(SecretMap secrets, parse_secrets(*item.value()));
    return VaultState(vault_state::Loaded{std::move(secrets)});
  }

  // No item yet: gather the secrets of the one-item-per-secret layout, if any.
  SecretMap migrated;
  for (const char* key : LEGACY_SECRET_KEYS) {
    auto legacy = backend_->read(key);
    if (!legacy.ok()) {
      if (legacy.error().kind == SecretBackendError::Kind::Canceled) {
        return VaultState(vault_state::Canceled{});
      }
      return AppError::secure_storage(legacy.error().text);
    }
    if (legacy.value()) migrated[key] = std::move(*legacy.value());
  }
  if (!migrated.empty() && save(migrated).ok()) {
    // Only once the single item holds them; a failed save leaves them for the next run.
    for (const auto& entry : migrated) (void)backend_->remove(entry.first);
  }
  return VaultState(vault_state::Loaded{std::move(migrated)});
}

Result<SecretMap*> Vault::ensure_loaded() {
  if (std::holds_alternative<vault_state::NotLoaded>(state_)) {
    QN_TRY(state_, load());
  }
  if (auto* loaded = std::get_if<vault_state::Loaded>(&state_)) return &loaded->secrets;
  return locked_error();
}

Result<std::optional<std::string>> Vault::get(const std::string& key) {
  std::lock_guard lk(mu_);
  QN_TRY(SecretMap * secrets, ensure_loaded());
  auto it = secrets->find(key);
  if (it == secrets->end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Status Vault::set(const std::string& key, const std::string& value) {
  std::lock_guard lk(mu_);
  QN_TRY(SecretMap * secrets, ensure_loaded());
  auto it = secrets->find(key);
  if (it != secrets->end() && it->second == value) return {};
  SecretMap before = *secrets;
  (*secrets)[key] = value;
  Status saved = save(*secrets);
  if (!saved.ok()) *secrets = std::move(before);
  return saved;
}

Status Vault::remove(const std::string& key) {
  std::lock_guard lk(mu_);
  QN_TRY(SecretMap * secrets, ensure_loaded());
  if (secrets->find(key) == secrets->end()) return {};
  SecretMap before = *secrets;
  secrets->erase(key);
  Status saved = save(*secrets);
  if (!saved.ok()) *secrets = std::move(before);
  return saved;
}

SecureStorageStatus Vault::unlock(bool retry) {
  {
    std::lock_guard lk(mu_);
    if (retry && std::holds_alternative<vault_state::Canceled>(state_)) {
      state_ = vault_state::NotLoaded{};
    }
  }
  std::lock_guard lk(mu_);
  try {
    auto loaded = ensure_loaded();
    if (loaded.ok()) return SecureStorageStatus::Unlocked;
    if (loaded.error().kind() == ErrorKind::SecureStorageLocked)
      return SecureStorageStatus::Canceled;
    return SecureStorageStatus::Unavailable;
  } catch (const std::exception&) {
    // unlock answers a status whatever happens; the next operation loads again.
    return SecureStorageStatus::Unavailable;
  }
}

}  // namespace qn
