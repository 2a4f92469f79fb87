/*
 * Drives the Secret Service on the session bus through blocking D-Bus calls, and freezes its
 * process with signals. The lock, unlock and pid functions each open their own Bus; lock and
 * unlock first resolve the "default" alias to a collection path, then act on that path. A failed
 * call leaves its message in Bus::error, which those two return, so an empty string means success.
 * keyring_pid() gives the pid that StoppedKeyring takes, or -1.
 */
#include "auth/keyring_control.h"

#include <gio/gio.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace ornave::testing {
namespace {

constexpr const char* kDest = "org.freedesktop.secrets";

struct Bus {
  GDBusConnection* c = nullptr;
  std::string error;
  Bus() {
    GError* e = nullptr;
    // This is a connection of its own, not GLib's shared one, so a session opened on it ends with
    // this object. On failure c stays null, and callers check it before call().
    c = g_dbus_connection_new_for_address_sync(
        std::getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &e);
    if (c == nullptr) error = take(e);
  }
  ~Bus() {
    if (c != nullptr) g_object_unref(c);
  }
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  static std::string take(GError* e) {
    // Takes ownership of e. The fallback text matters because callers read an empty string as
    // success.
    std::string t = e ? e->message : "failed";
    if (e) g_error_free(e);
    return t;
  }

  GVariant* call(const char* path, const char* iface, const char* method, GVariant* args, const char* type) {
    GError* e = nullptr;
    // The call consumes the floating args, while the reply is the caller's to unref. A reply that
    // doesn't match `type`, or none within 10 seconds, counts as a failure.
    GVariant* r = g_dbus_connection_call_sync(c, kDest, path, iface, method, args, G_VARIANT_TYPE(type),
                                              G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &e);
    if (r == nullptr) error = take(e);
    return r;
  }

  std::string default_collection() {
    GVariant* r = call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "ReadAlias",
                       g_variant_new("(s)", "default"), "(o)");
    if (r == nullptr) return {};
    const gchar* p = nullptr;
    g_variant_get(r, "(&o)", &p);
    // "&o" lends a pointer into r, so the path is copied before r is released.
    std::string path = p;
    g_variant_unref(r);
    return path;
  }
};

}  // namespace

bool on_private_test_bus() {
  const char* dir = std::getenv("CI_SVC_DIR");
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // An empty directory is ruled out because strstr finds an empty string in any address. With the
  // directory /tmp/svc, "unix:path=/tmp/svc/bus" passes.
  return dir != nullptr && bus != nullptr && *dir != '\0' && std::strstr(bus, dir) != nullptr;
}

std::string lock_default_collection() {
  Bus bus;
  if (!bus.c) return bus.error;
  std::string path = bus.default_collection();
  if (path.empty()) return bus.error;
  const gchar* paths[] = {path.c_str(), nullptr};
  GVariant* r = bus.call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
                         g_variant_new("(@ao)", g_variant_new_objv(paths, 1)), "(aoo)");
  if (r == nullptr) return bus.error;
  g_variant_unref(r);
  return {};
}

std::string unlock_default_collection(const std::string& password) {
  Bus bus;
  if (!bus.c) return bus.error;
  std::string path = bus.default_collection();
  if (path.empty()) return bus.error;
  // A plain session carries the password as it is; it lives as long as this
  // connection.
  GVariant* s = bus.call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
                         g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)");
  if (s == nullptr) return bus.error;
  GVariant* out = nullptr;
  const gchar* session = nullptr;
  // out is a new reference to release, but session points into s, so s must live until the secret
  // is built.
  g_variant_get(s, "(v&o)", &out, &session);
  GVariant* secret = g_variant_new("(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                                   g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.data(), password.size(), 1),
                                   "text/plain");
  GVariant* r = bus.call("/org/freedesktop/secrets", "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                         "UnlockWithMasterPassword", g_variant_new("(o@(oayays))", path.c_str(), secret), "()");
  g_variant_unref(out);
  g_variant_unref(s);
  if (r == nullptr) return bus.error;
  g_variant_unref(r);
  return {};
}

int keyring_pid() {
  Bus bus;
  if (!bus.c) return -1;
  GError* e = nullptr;
  // Bus::call() addresses kDest, but the owner of a name is known to the bus daemon, so the call
  // is made directly.
  GVariant* r = g_dbus_connection_call_sync(
      bus.c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
      g_variant_new("(s)", kDest), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &e);
  if (r == nullptr) {
    Bus::take(e);
    return -1;
  }
  guint32 pid = 0;
  g_variant_get(r, "(u)", &pid);
  g_variant_unref(r);
  return static_cast<int>(pid);
}

StoppedKeyring::StoppedKeyring(int pid) : pid_(pid) {
  // The guard keeps a failed lookup's -1 away from kill(), which would signal every process it may
  // reach; 0 would mean the test's own group.
  if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

StoppedKeyring::~StoppedKeyring() {
  if (pid_ > 0) ::kill(pid_, SIGCONT);
}

bool StoppedKeyring::stopped() const {
  // The third field of /proc/<pid>/stat, after the parenthesised name.
  std::ifstream f("/proc/" + std::to_string(pid_) + "/stat");
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The name may itself contain ")", so the last one is taken: "12 (a) b) T 1" gives T. An
  // unreadable stat file gives false.
  auto close = all.rfind(')');
  return close != std::string::npos && close + 2 < all.size() && all[close + 2] == 'T';
}

}  // namespace ornave::testing
