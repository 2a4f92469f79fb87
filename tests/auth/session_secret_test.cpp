// The session secret against a real gnome-keyring on the private test bus.
// The entry is the product's own (fixed service and account), so this suite
// runs alone (RESOURCE_LOCK ornave_keyring).
#include <gtest/gtest.h>

#include <cstdlib>

#include "auth/keyring_control.h"
#include "auth/session_secret.h"
#include "platform/credential_store.h"

namespace ornave::testing {
namespace {

using auth::session_secret_delete;
using auth::session_secret_get;
using auth::session_secret_set;

class SessionSecret : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!on_private_test_bus()) GTEST_SKIP() << "needs the keyring of tests/ci/services.sh";
    store = make_secret_service_store();
    ASSERT_TRUE(session_secret_delete(store.get()));
  }
  void TearDown() override {
    if (store) (void)session_secret_delete(store.get());
  }
  static std::string password() {
    const char* p = std::getenv("CI_KEYRING_PASSWORD");
    return p ? p : "ci-keyring-pw";
  }
  std::unique_ptr<CredentialStore> store;
};

TEST_F(SessionSecret, StoreReadBackReplaceDelete) {
  auto none = session_secret_get(store.get());
  ASSERT_TRUE(none) << none.error().text;
  EXPECT_EQ(*none, nullptr);

  ASSERT_TRUE(session_secret_set(store.get(), "eyJhbGciOi.first"));
  EXPECT_EQ(*session_secret_get(store.get()), "eyJhbGciOi.first");
  ASSERT_TRUE(session_secret_set(store.get(), "  second 토큰 ✓ 😀  "));
  EXPECT_EQ(*session_secret_get(store.get()), "  second 토큰 ✓ 😀  ");

  EXPECT_EQ(*session_secret_delete(store.get()), nullptr);
  EXPECT_EQ(*session_secret_get(store.get()), nullptr);
  EXPECT_EQ(*session_secret_delete(store.get()), nullptr);  // twice in a row is fine
}

TEST_F(SessionSecret, EmptyAndOversizedValuesLeaveTheEntryAlone) {
  ASSERT_TRUE(session_secret_set(store.get(), "kept"));
  EXPECT_EQ(session_secret_set(store.get(), "").error().text, "keychain_write: empty value");
  EXPECT_TRUE(session_secret_set(store.get(), std::string(1280, 'a')));
  EXPECT_EQ(*session_secret_get(store.get()), std::string(1280, 'a'));
  auto big = session_secret_set(store.get(), std::string(1281, 'a'));
  ASSERT_FALSE(big);
  EXPECT_TRUE(big.error().text.starts_with("keychain_write: "));
  // 640 characters above U+FFFF are 1,280 UTF-16 code units.
  std::string astral;
  for (int i = 0; i < 640; ++i) astral += "😀";
  EXPECT_TRUE(session_secret_set(store.get(), astral));
  EXPECT_FALSE(session_secret_set(store.get(), astral + "a"));
  EXPECT_EQ(*session_secret_get(store.get()), astral);
}

// A NUL is a character like any other in the page's text: what is reported
// stored must read back byte for byte (a C string would end at the NUL).
TEST_F(SessionSecret, ValuesWithNulAreStoredWhole) {
  using namespace std::string_literals;
  for (const std::string& value : {"abc\0def"s, "\0xyz"s, "\0"s, "tail\0"s, "a\0\0b 토큰 😀\0"s}) {
    ASSERT_TRUE(session_secret_set(store.get(), "before"));
    auto set = session_secret_set(store.get(), value);
    ASSERT_TRUE(set) << set.error().text;
    auto got = session_secret_get(store.get());
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(*got, value) << "reported stored but read back differently";
  }
}

TEST_F(SessionSecret, ALockedKeyringIsAnErrorNotAMissingEntry) {
  ASSERT_TRUE(session_secret_set(store.get(), "before-lock"));
  ASSERT_EQ(lock_default_collection(), "");
  auto got = session_secret_get(store.get());
  auto set = session_secret_set(store.get(), "while-locked");
  auto del = session_secret_delete(store.get());
  ASSERT_EQ(unlock_default_collection(password()), "");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "keychain_read: the keyring is locked");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().text, "keychain_write: the keyring is locked");
  ASSERT_FALSE(del);
  EXPECT_EQ(del.error().text, "keychain_delete: the keyring is locked");
  EXPECT_EQ(*session_secret_get(store.get()), "before-lock");  // nothing changed meanwhile
}

}  // namespace
}  // namespace ornave::testing
