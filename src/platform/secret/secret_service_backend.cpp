#include "platform/secret/secret_service_backend.h"

#include <libsecret/secret.h>

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "host/shell_api.h"

namespace qn {

namespace {

const SecretSchema* item_schema() {
  // Matched on attributes only, so an item made by another tool for the same service and
  // account is the same item.
  static const SecretSchema schema = {"com.quillnook.app.Secret",
                                      SECRET_SCHEMA_DONT_MATCH_NAME,
                                      {
                                          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

// Owners that give libsecret's and GLib's references back on every path.
struct ErrorBox {
  GError* err = nullptr;
  ~ErrorBox() {
    if (err) g_error_free(err);
  }
};
struct ServiceRef {
  SecretService* p = nullptr;
  ~ServiceRef() {
    if (p) g_object_unref(p);
  }
};
struct Attributes {
  GHashTable* p;
  explicit Attributes(const std::string& key)
      : p(secret_attributes_build(item_schema(), "service", APP_IDENTIFIER, "account", key.c_str(),
                                  nullptr)) {}
  ~Attributes() { g_hash_table_unref(p); }
};
struct ItemList {
  GList* p = nullptr;
  ~ItemList() { g_list_free_full(p, g_object_unref); }
};
struct ValueRef {
  SecretValue* p = nullptr;
  ~ValueRef() {
    if (p) secret_value_unref(p);
  }
};

SecretBackendError classify(const GError* err, const char* fallback) {
  std::string text = err && err->message ? err->message : fallback;
  bool cancelled = err && ((err->domain == G_IO_ERROR && err->code == G_IO_ERROR_CANCELLED) ||
                           (err->domain == SECRET_ERROR && err->code == SECRET_ERROR_IS_LOCKED));
  if (cancelled || secure_storage::is_user_cancel(text)) {
    return SecretBackendError::canceled("user cancelled: " + text);
  }
  return SecretBackendError::other(text);
}

// A reference to a cancellable, given back on every path.
struct CancellableRef {
  GCancellable* p = nullptr;
  ~CancellableRef() {
    if (p) g_object_unref(p);
  }
};

class SecretServiceBackend final : public KeychainBackend {
 public:
  SecretServiceBackend() : interrupt_(g_cancellable_new()) {}
  ~SecretServiceBackend() override { g_object_unref(interrupt_); }

  void interrupt() override {
    std::lock_guard lk(mu_);
    g_cancellable_cancel(interrupt_);
    g_object_unref(interrupt_);
    interrupt_ = g_cancellable_new();
  }

  BackendResult<std::optional<std::string>> read(const std::string& key) override {
    return on_service(key, [](const Call& call) -> BackendResult<std::optional<std::string>> {
      ErrorBox e;
      ItemList items;
      items.p = secret_service_search_sync(
          call.service, item_schema(), call.attrs,
          static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
          call.cancel, &e.err);
      if (e.err) return classify(e.err, "searching the keyring failed");
      if (!items.p) return std::optional<std::string>();

      auto* item = static_cast<SecretItem*>(items.p->data);
      // Found but still locked: the unlock prompt was dismissed. This must not read as
      // "no item", or the next write would replace the secrets the user could not unlock.
      if (secret_item_get_locked(item)) {
        return SecretBackendError::canceled("user cancelled: the keyring stayed locked");
      }
      ValueRef value;
      value.p = secret_item_get_secret(item);
      if (!value.p) {
        if (!secret_item_load_secret_sync(item, call.cancel, &e.err)) {
          return classify(e.err, "the item's secret could not be loaded");
        }
        value.p = secret_item_get_secret(item);
        if (!value.p) return SecretBackendError::other("the item's secret could not be loaded");
      }
      gsize length = 0;
      const gchar* data = secret_value_get(value.p, &length);
      if (!g_utf8_validate(data, static_cast<gssize>(length), nullptr)) {
        return SecretBackendError::other("the stored item is not UTF-8 text");
      }
      return std::optional<std::string>(std::string(data, length));
    });
  }

  BackendStatus write(const std::string& key, const std::string& text) override {
    return on_service(key, [&](const Call& call) -> BackendStatus {
      ValueRef value;
      value.p = secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain");
      std::string label = std::string(APP_IDENTIFIER) + " " + key;
      ErrorBox e;
      if (!secret_service_store_sync(call.service, item_schema(), call.attrs,
                                     SECRET_COLLECTION_DEFAULT, label.c_str(), value.p, call.cancel,
                                     &e.err)) {
        return classify(e.err, "storing the item failed");
      }
      return std::monostate{};
    });
  }

  BackendStatus remove(const std::string& key) override {
    return on_service(key, [](const Call& call) -> BackendStatus {
      ErrorBox e;
      // FALSE without an error: there was nothing to delete.
      if (!secret_service_clear_sync(call.service, item_schema(), call.attrs, call.cancel,
                                     &e.err) &&
          e.err) {
        return classify(e.err, "deleting the item failed");
      }
      return std::monostate{};
    });
  }

 private:
  // What every call works with: the session's service, a cancellable that interrupt() reaches, and
  // the attributes that name the key's item.
  struct Call {
    SecretService* service;
    GCancellable* cancel;
    GHashTable* attrs;
  };

  // The preamble read, write and remove share: connects, then runs `body` on the key's item; a
  // failed connect is the answer and `body` does not run.
  template <typename Body>
  auto on_service(const std::string& key, Body&& body)
      -> decltype(body(std::declval<const Call&>())) {
    ServiceRef service;
    CancellableRef cancel;
    auto connected = connect(service, cancel);
    if (!connected.ok()) return connected.error();
    Attributes attrs(key);
    return body(Call{service.p, cancel.p, attrs.p});
  }

  // The session's Secret Service, or why there is none. A session without one is found once:
  // asking again would cost every later call the same wait (many seconds where the bus starts a
  // keyring that never comes up), so later calls get the same answer at once. A dismissed
  // prompt is not remembered, and neither is an interrupted call.
  BackendResult<SecretService*> connect(ServiceRef& out, CancellableRef& cancel) {
    {
      std::lock_guard lk(mu_);
      if (unavailable_) return SecretBackendError::other(*unavailable_);
      cancel.p = G_CANCELLABLE(g_object_ref(interrupt_));
    }
    ErrorBox e;
    out.p = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancel.p, &e.err);
    if (out.p) return out.p;
    SecretBackendError failure = classify(e.err, "the Secret Service is not available");
    if (failure.kind == SecretBackendError::Kind::Other && !g_cancellable_is_cancelled(cancel.p)) {
      std::lock_guard lk(mu_);
      unavailable_ = failure.text;
    }
    return failure;
  }

  std::mutex mu_;
  GCancellable* interrupt_;  // the calls in flight wait on it; interrupt() cancels and renews it
  std::optional<std::string> unavailable_;
};

}  // namespace

std::shared_ptr<KeychainBackend> make_secret_service_backend() {
  return std::make_shared<SecretServiceBackend>();
}

}  // namespace qn
