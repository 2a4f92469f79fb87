// The single-instance name on a real session bus: given up for a restart and
// taken back when the restart did not start.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "host/gtk_host_handle.h"

namespace ornave::host {
namespace {

// Who owns `name` on the bus, as another program would see it ("" for nobody).
std::string owner_of(GDBusConnection* bus, const std::string& name) {
  // The bus answers a name without an owner with an error, so the call returns null. A timeout
  // after 2000 ms or any other failure gives null too, and both read as "" here.
  GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", name.c_str()),
                                            G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (!r) return "";
  const gchar* owner = nullptr;
  // The & makes owner point into r instead of at a copy, so the text has to be copied before r is
  // released.
  g_variant_get(r, "(&s)", &owner);
  std::string out = owner;
  g_variant_unref(r);
  return out;
}

// A connection of its own, as a second program has.
GDBusConnection* other_connection() {
  // g_bus_get_sync would return the connection this process shares, with the same unique name as
  // the application's. Connecting by address gives a separate one, so the bus sees two different
  // clients.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  GDBusConnection* c = address ? g_dbus_connection_new_for_address_sync(
                                     address,
                                     static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                     nullptr, nullptr, nullptr)
                               : nullptr;
  g_free(address);
  return c;
}

// SetUp leaves the application registered as the primary instance, attached to the handle, with
// its ownership confirmed through the second connection. Each test then gives the name up through
// the handle and watches the bus from that other side.
class SingleInstanceName : public ::testing::Test {
 protected:
  void SetUp() override {
    // TearDown still runs after a skip or a failed assertion here, which is why it checks both
    // pointers for null.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
    app_ = g_application_new(id_.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    GError* error = nullptr;
    ASSERT_TRUE(g_application_register(app_, nullptr, &error)) << (error ? error->message : "");
    ASSERT_FALSE(g_application_get_is_remote(app_));
    handle_.attach(app_);
    other_ = other_connection();
    ASSERT_NE(other_, nullptr);
    self_ = g_dbus_connection_get_unique_name(g_application_get_dbus_connection(app_));
    // Getting a real owner here also shows that the query works, so a later "" can be read as a
    // released name.
    ASSERT_EQ(owner_of(other_, id_), self_);
  }
  void TearDown() override {
    if (other_) g_object_unref(other_);
    if (app_) g_object_unref(app_);
  }

  // The process id keeps test runs going on at the same time on one bus from competing for the
  // same name.
  const std::string id_ = "org.ornave.test.instance" + std::to_string(::getpid());
  GtkHostHandle handle_{id_, "0.1.73"};
  GApplication* app_ = nullptr;
  GDBusConnection* other_ = nullptr;
  std::string self_;
};

TEST_F(SingleInstanceName, ReleasedForARestartAndTakenBack) {
  handle_.release_single_instance();
  EXPECT_EQ(owner_of(other_, id_), "");
  Status back = handle_.reclaim_single_instance();
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_EQ(owner_of(other_, id_), self_);  // where a later launch hands over

  // Taking back a name this instance still holds changes nothing.
  EXPECT_TRUE(handle_.reclaim_single_instance());
  EXPECT_EQ(owner_of(other_, id_), self_);
}

TEST_F(SingleInstanceName, TakenByAnotherProgramInTheMeantime) {
  handle_.release_single_instance();
  // Only the arrival of a reply is checked, not its result code; the owner comparison at the end
  // shows that the name really went to this connection.
  GVariant* r = g_dbus_connection_call_sync(
      other_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", id_.c_str(), 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  ASSERT_NE(r, nullptr);
  g_variant_unref(r);
  Status back = handle_.reclaim_single_instance();
  ASSERT_FALSE(back);
  EXPECT_EQ(back.error().text, "the single-instance name could not be taken back: another program holds it");
  // The failed attempt must also leave the other program's ownership as it was.
  EXPECT_EQ(owner_of(other_, id_), g_dbus_connection_get_unique_name(other_));
}

}  // namespace
}  // namespace ornave::host
