#include "host/gtk_host_handle.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <system_error>

#include "host/process_end.h"
#include "host/ui_thread.h"
#include "platform/config_dir.h"

namespace ornave::host {

std::filesystem::path GtkHostHandle::config_dir() const {
  Result<std::filesystem::path> found = platform::app_config_dir(id_);
  std::filesystem::path dir = found ? found.value() : std::filesystem::path(g_get_user_config_dir()) / id_;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir;
}

void GtkHostHandle::post_to_ui(std::function<void()> f) { host::post_to_ui(std::move(f)); }

// GApplication owns its bus name for the life of the process; hand it back so
// that the restarted program becomes the one instance.
void GtkHostHandle::release_single_instance() {
  GDBusConnection* bus = app_ ? g_application_get_dbus_connection(app_) : nullptr;
  if (!bus) return;
  GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", id_.c_str()),
                                            nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (r) g_variant_unref(r);
}

// The application's objects stay exported on this connection, so owning the
// name again is all a later launch needs to find this instance.
Status GtkHostHandle::reclaim_single_instance() {
  GDBusConnection* bus = app_ ? g_application_get_dbus_connection(app_) : nullptr;
  if (!bus) return Unit{};
  constexpr guint32 kDoNotQueue = 4, kPrimaryOwner = 1, kAlreadyOwner = 4;
  GError* error = nullptr;
  GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "RequestName",
                                            g_variant_new("(su)", id_.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"),
                                            G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  if (!r) {
    std::string text = std::string("the single-instance name could not be taken back: ") + error->message;
    g_error_free(error);
    return fail(std::move(text));
  }
  guint32 reply = 0;
  g_variant_get(r, "(u)", &reply);
  g_variant_unref(r);
  if (reply != kPrimaryOwner && reply != kAlreadyOwner) {
    return fail("the single-instance name could not be taken back: another program holds it");
  }
  return Unit{};
}

void GtkHostHandle::exit_process(int code) { end_process(code); }

}  // namespace ornave::host
