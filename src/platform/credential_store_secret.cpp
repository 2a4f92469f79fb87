// Credential store on the Secret Service. Entries are items of the default
// collection with the attributes "service" and "account" under a schema of
// our own. libsecret's simple lookup reports a locked collection as "no
// item" without an error, so every call first asks whether the collection is
// locked and reports that as a failure; we never prompt to unlock.
#include <libsecret/secret.h>

#include "config/settings.h"
#include "platform/credential_store.h"

namespace ornave {
namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {"com.brastmoor.tidewrendesktop.Session",
                                 SECRET_SCHEMA_NONE,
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
  return &s;
}

std::string take_error(GError* e) {
  std::string text = e != nullptr && e->message != nullptr ? e->message : "unknown error";
  if (e != nullptr) g_error_free(e);
  return text;
}

// Asks the Secret Service itself whether the default collection is locked.
// The lock state is read anew over D-Bus each time: libsecret's proxies cache
// properties and only refresh them from signals a main loop would dispatch.
std::optional<StoreError> check_unlocked() {
  GError* err = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &err);
  if (service == nullptr) return StoreError{StoreError::Open, take_error(err)};
  GDBusConnection* bus = g_dbus_proxy_get_connection(G_DBUS_PROXY(service));
  GVariant* alias = g_dbus_connection_call_sync(
      bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "ReadAlias",
      g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err);
  if (alias == nullptr) {
    g_object_unref(service);
    return StoreError{StoreError::Operation, take_error(err)};
  }
  const gchar* path = nullptr;
  g_variant_get(alias, "(&o)", &path);
  std::optional<StoreError> result;
  if (std::string_view(path) != "/") {  // "/" : no default collection yet; storing creates it
    GVariant* locked = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", path,
                                                   "org.freedesktop.DBus.Properties", "Get",
                                                   g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"),
                                                   G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err);
    if (locked == nullptr) {
      result = StoreError{StoreError::Operation, take_error(err)};
    } else {
      GVariant* inner = nullptr;
      g_variant_get(locked, "(v)", &inner);
      if (g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(inner)) {
        result = StoreError{StoreError::Operation, "the keyring is locked"};
      }
      g_variant_unref(inner);
      g_variant_unref(locked);
    }
  }
  g_variant_unref(alias);
  g_object_unref(service);
  return result;
}

class SecretServiceStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>, StoreError> read(const std::string& service, const std::string& account) override {
    if (auto e = check_unlocked()) return *e;
    GError* err = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &err, "service", service.c_str(),
                                                            "account", account.c_str(), nullptr);
    if (err != nullptr) {
      if (value != nullptr) secret_value_unref(value);
      return StoreError{StoreError::Operation, take_error(err)};
    }
    if (value == nullptr) return std::optional<std::string>{};
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::string out(bytes, length);
    secret_value_unref(value);
    return std::optional<std::string>(std::move(out));
  }

  Result<Unit, StoreError> write(const std::string& service, const std::string& account,
                                 const std::string& secret) override {
    if (auto e = check_unlocked()) return *e;
    GError* err = nullptr;
    const std::string label = std::string(settings::kProductName) + " session";
    // With its length: a NUL inside the text must not end the stored secret.
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr,
                                                    &err, "service", service.c_str(), "account", account.c_str(),
                                                    nullptr);
    secret_value_unref(value);
    if (!ok || err != nullptr) return StoreError{StoreError::Operation, take_error(err)};
    return Unit{};
  }

  Result<Unit, StoreError> remove(const std::string& service, const std::string& account) override {
    if (auto e = check_unlocked()) return *e;
    GError* err = nullptr;
    secret_password_clear_sync(schema(), nullptr, &err, "service", service.c_str(), "account", account.c_str(),
                               nullptr);
    if (err != nullptr) return StoreError{StoreError::Operation, take_error(err)};
    return Unit{};  // cleared, or there was nothing to clear
  }
};

}  // namespace

std::unique_ptr<CredentialStore> make_secret_service_store() { return std::make_unique<SecretServiceStore>(); }

}  // namespace ornave
