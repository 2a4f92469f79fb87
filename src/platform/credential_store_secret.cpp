// Credential store on the Secret Service. Entries are items of the default
// collection with the attributes "service" and "account" under a schema of
// our own. libsecret's simple lookup reports a locked collection as "no
// item" without an error, so every call first asks whether the collection is
// locked and reports that as a failure; we never prompt to unlock. Nothing
// here blocks: a call answers from the caller's main loop. A call given up
// cancels the step under way (libsecret dismisses a prompt it has open) and
// takes no further step; it answers once that step does: "given up" unless
// the step was the store's own work and libsecret reports its real outcome.
#include <libsecret/secret.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>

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

// One call, from the first question to the answer. The steps are libsecret's
// and GDBus's asynchronous calls, each going on in the callback of the one
// before, so that a Secret Service that does not answer holds only this
// call: the thread's main loop keeps turning meanwhile.
struct Call {
  enum Kind { Read, Write, Remove } kind;
  std::string service;
  std::string account;
  std::string secret;
  CredentialStore::ReadDone read_done;
  CredentialStore::Done done;
  GDBusConnection* bus = nullptr;  // the service's connection, borrowed from `owner`
  SecretService* owner = nullptr;
  GCancellable* cancellable = g_cancellable_new();

  ~Call() {
    if (owner != nullptr) g_object_unref(owner);
    g_object_unref(cancellable);
  }

  // True, and the call answered as given up, once its caller gave it up:
  // every step before the store's own work asks before it goes on, whatever
  // its own outcome was, and nothing was asked of the entry yet.
  static bool given_up(Call* c) {
    if (!g_cancellable_is_cancelled(c->cancellable)) return false;
    fail(c, StoreError{StoreError::GivenUp, "Operation was cancelled"});
    return true;
  }

  // The store's own work: cancelled only when libsecret says so, since its
  // answer may have come before the give-up. True, and the call answered as
  // given up, then.
  static bool cancelled(Call* c, GError*& err) {
    if (err == nullptr || !g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return false;
    g_clear_error(&err);
    fail(c, StoreError{StoreError::GivenUp, "Operation was cancelled"});
    return true;
  }

  // Answers and ends the call.
  static void fail(Call* c, StoreError e) {
    if (c->kind == Read) {
      c->read_done(std::move(e));
    } else {
      c->done(std::move(e));
    }
    delete c;
  }
};

void perform(Call* c);

// The lock state is asked of the Secret Service itself, anew each call:
// libsecret's proxies cache properties and refresh them only from signals.
void got_locked(GObject* source, GAsyncResult* res, gpointer data) {
  auto* c = static_cast<Call*>(data);
  GError* err = nullptr;
  GVariant* locked = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
  if (locked != nullptr && g_cancellable_is_cancelled(c->cancellable)) g_variant_unref(locked);
  if (Call::given_up(c)) return g_clear_error(&err);
  if (locked == nullptr) return Call::fail(c, StoreError{StoreError::Operation, take_error(err)});
  GVariant* inner = nullptr;
  g_variant_get(locked, "(v)", &inner);
  const bool is_locked = g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(inner);
  g_variant_unref(inner);
  g_variant_unref(locked);
  if (is_locked) return Call::fail(c, StoreError{StoreError::Operation, "the keyring is locked"});
  perform(c);
}

void got_alias(GObject* source, GAsyncResult* res, gpointer data) {
  auto* c = static_cast<Call*>(data);
  GError* err = nullptr;
  GVariant* alias = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
  if (alias != nullptr && g_cancellable_is_cancelled(c->cancellable)) g_variant_unref(alias);
  if (Call::given_up(c)) return g_clear_error(&err);
  if (alias == nullptr) return Call::fail(c, StoreError{StoreError::Operation, take_error(err)});
  const gchar* path = nullptr;
  g_variant_get(alias, "(&o)", &path);
  std::string collection = path;
  g_variant_unref(alias);
  if (collection == "/") return perform(c);  // no default collection yet; storing creates it
  g_dbus_connection_call(c->bus, "org.freedesktop.secrets", collection.c_str(), "org.freedesktop.DBus.Properties",
                         "Get", g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, c->cancellable, got_locked, c);
}

void got_service(GObject*, GAsyncResult* res, gpointer data) {
  auto* c = static_cast<Call*>(data);
  GError* err = nullptr;
  c->owner = secret_service_get_finish(res, &err);
  if (Call::given_up(c)) return g_clear_error(&err);
  if (c->owner == nullptr) return Call::fail(c, StoreError{StoreError::Open, take_error(err)});
  c->bus = g_dbus_proxy_get_connection(G_DBUS_PROXY(c->owner));
  g_dbus_connection_call(c->bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                         "org.freedesktop.Secret.Service", "ReadAlias", g_variant_new("(s)", "default"),
                         G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, c->cancellable, got_alias, c);
}

void looked_up(GObject*, GAsyncResult* res, gpointer data) {
  auto* c = static_cast<Call*>(data);
  GError* err = nullptr;
  SecretValue* value = secret_password_lookup_binary_finish(res, &err);
  if (err != nullptr && value != nullptr) secret_value_unref(value);
  if (Call::cancelled(c, err)) return;
  if (err != nullptr) return Call::fail(c, StoreError{StoreError::Operation, take_error(err)});
  std::optional<std::string> out;
  if (value != nullptr) {
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    out.emplace(bytes, length);
    secret_value_unref(value);
  }
  c->read_done(std::move(out));
  delete c;
}

void stored(GObject*, GAsyncResult* res, gpointer data) {
  auto* c = static_cast<Call*>(data);
  GError* err = nullptr;
  gboolean ok = secret_password_store_finish(res, &err);
  if (Call::cancelled(c, err)) return;
  if (!ok || err != nullptr) return Call::fail(c, StoreError{StoreError::Operation, take_error(err)});
  c->done(Unit{});
  delete c;
}

void cleared(GObject*, GAsyncResult* res, gpointer data) {
  auto* c = static_cast<Call*>(data);
  GError* err = nullptr;
  (void)secret_password_clear_finish(res, &err);  // false also when there was nothing to clear
  if (Call::cancelled(c, err)) return;
  if (err != nullptr) return Call::fail(c, StoreError{StoreError::Operation, take_error(err)});
  c->done(Unit{});
  delete c;
}

void perform(Call* c) {
  const char* service = c->service.c_str();
  const char* account = c->account.c_str();
  switch (c->kind) {
    case Call::Read:
      secret_password_lookup(schema(), c->cancellable, looked_up, c, "service", service, "account", account, nullptr);
      return;
    case Call::Write: {
      const std::string label = std::string(settings::kProductName) + " session";
      // With its length: a NUL inside the text must not end the stored secret.
      SecretValue* value = secret_value_new(c->secret.data(), static_cast<gssize>(c->secret.size()), "text/plain");
      secret_password_store_binary(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, c->cancellable, stored, c,
                                   "service", service, "account", account, nullptr);
      secret_value_unref(value);
      return;
    }
    case Call::Remove:
      secret_password_clear(schema(), c->cancellable, cleared, c, "service", service, "account", account, nullptr);
      return;
  }
}

// Starts the call; the function it gives cancels it. It keeps a reference
// of its own, so that it may outlive the call.
CredentialStore::Cancel begin(Call* c) {
  std::shared_ptr<GCancellable> cancellable(G_CANCELLABLE(g_object_ref(c->cancellable)), g_object_unref);
  secret_service_get(SECRET_SERVICE_NONE, c->cancellable, got_service, c);
  return [cancellable] { g_cancellable_cancel(cancellable.get()); };
}

// A one-shot timer on the thread's main loop, the loop libsecret answers on.
struct Timer {
  std::function<void()> fire;

  static gboolean ring(gpointer data) {
    auto fire = std::move(static_cast<Timer*>(data)->fire);
    if (fire) fire();
    return G_SOURCE_REMOVE;
  }
  static void drop(gpointer data) { delete static_cast<Timer*>(data); }
};

class SecretServiceStore final : public CredentialStore {
 public:
  Cancel read(const std::string& service, const std::string& account, ReadDone done) override {
    return begin(new Call{.kind = Call::Read, .service = service, .account = account, .read_done = std::move(done)});
  }

  Cancel write(const std::string& service, const std::string& account, const std::string& secret, Done done) override {
    return begin(new Call{
        .kind = Call::Write, .service = service, .account = account, .secret = secret, .done = std::move(done)});
  }

  Cancel remove(const std::string& service, const std::string& account, Done done) override {
    return begin(new Call{.kind = Call::Remove, .service = service, .account = account, .done = std::move(done)});
  }

  Cancel after(std::chrono::milliseconds delay, std::function<void()> fire) override {
    GSource* raw = g_timeout_source_new(static_cast<guint>(std::max<std::chrono::milliseconds::rep>(delay.count(), 0)));
    g_source_set_callback(raw, Timer::ring, new Timer{std::move(fire)}, Timer::drop);
    GMainContext* loop = g_main_context_ref_thread_default();
    g_source_attach(raw, loop);
    g_main_context_unref(loop);
    // Destroying a source that has fired already does nothing.
    std::shared_ptr<GSource> source(raw, g_source_unref);
    return [source] { g_source_destroy(source.get()); };
  }
};

}  // namespace

std::unique_ptr<CredentialStore> make_secret_service_store() { return std::make_unique<SecretServiceStore>(); }

}  // namespace ornave
