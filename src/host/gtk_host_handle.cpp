#include "host/gtk_host_handle.h"

#include <unistd.h>

#include <cstdio>
#include <system_error>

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

void GtkHostHandle::exit_process(int code) {
  std::fflush(nullptr);
  _exit(code);
}

}  // namespace ornave::host
