// The keychain as the vault sees it: one text item per key, read, written and removed.
// Implementations: the desktop's Secret Service (src/platform/secret) and an in-memory
// store for tests and the devserver.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace qn {

// Why a keychain operation failed. The text never carries a secret.
struct SecretBackendError {
  enum class Kind {
    Canceled,  // the user dismissed the keychain's prompt (or the keyring stayed locked)
    Other,     // anything else; `text` is the keychain layer's own wording
  };
  Kind kind;
  std::string text;

  static SecretBackendError canceled(std::string t) { return {Kind::Canceled, std::move(t)}; }
  static SecretBackendError other(std::string t) { return {Kind::Other, std::move(t)}; }
};

template <typename T>
class [[nodiscard]] BackendResult {
 public:
  BackendResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  BackendResult(SecretBackendError e) : v_(std::in_place_index<1>, std::move(e)) {}
  bool ok() const { return v_.index() == 0; }
  T& value() {
    assert(ok());
    return std::get<0>(v_);
  }
  const SecretBackendError& error() const {
    assert(!ok());
    return std::get<1>(v_);
  }

 private:
  std::variant<T, SecretBackendError> v_;
};

using BackendStatus = BackendResult<std::monostate>;

// One item per key under the service "com.quillnook.app"; the key is the item's account.
class KeychainBackend {
 public:
  virtual ~KeychainBackend() = default;
  // The item's text; nullopt when there is no such item. Data that is not UTF-8 text is
  // an Other failure. A keyring that stays locked after its unlock prompt is Canceled,
  // never "no item": the vault would otherwise write over secrets it could not see.
  virtual BackendResult<std::optional<std::string>> read(const std::string& key) = 0;
  // Creates the item or replaces its text.
  virtual BackendStatus write(const std::string& key, const std::string& text) = 0;
  // Deletes the item; a missing item is success.
  virtual BackendStatus remove(const std::string& key) = 0;
  // Ends the wait of any call in flight at once (it fails); later calls are served as usual.
  // The app calls it when it ends, so a keychain that never answers never holds up a quit.
  virtual void interrupt() {}
};

using SecretBackend = KeychainBackend;

namespace secure_storage {
// Whether a keychain layer's failure text means the user cancelled its prompt.
bool is_user_cancel(std::string_view text);
}  // namespace secure_storage

}  // namespace qn
