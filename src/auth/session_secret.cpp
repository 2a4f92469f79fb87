#include "auth/session_secret.h"

#include "config/settings.h"
#include "platform/credential_store.h"

namespace ornave::auth {
namespace {

const std::string& service_name() {
  static const std::string s(settings::kAppIdentifier);
  return s;
}

CommandError store_failure(const char* op, const StoreError& e) {
  return CommandError{std::string(e.stage == StoreError::Open ? "keychain_open: " : op) + e.text};
}

// UTF-16 code units of a UTF-8 string: one per character, two above U+FFFF.
std::size_t utf16_units(const std::string& s) {
  std::size_t units = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) units += 1;  // a lead byte starts a character
    if ((c & 0xF8) == 0xF0) units += 1;  // four-byte characters need a surrogate pair
  }
  return units;
}

}  // namespace

Result<Json> session_secret_get(CredentialStore* store) {
  if (store == nullptr) return CommandError{"keychain_open: no credential store"};
  auto got = store->read(service_name(), kSecretAccount);
  if (!got) return store_failure("keychain_read: ", got.error());
  if (!*got) return Json(nullptr);
  return Json(**got);
}

Result<Json> session_secret_set(CredentialStore* store, const std::string& value) {
  if (value.empty()) return CommandError{"keychain_write: empty value"};
  if (store == nullptr) return CommandError{"keychain_open: no credential store"};
  if (utf16_units(value) > kMaxSecretUnits) {
    return CommandError{"keychain_write: the secret is longer than 1280 UTF-16 code units"};
  }
  auto done = store->write(service_name(), kSecretAccount, value);
  if (!done) return store_failure("keychain_write: ", done.error());
  return Json(nullptr);
}

Result<Json> session_secret_delete(CredentialStore* store) {
  if (store == nullptr) return CommandError{"keychain_open: no credential store"};
  auto done = store->remove(service_name(), kSecretAccount);
  if (!done) return store_failure("keychain_delete: ", done.error());
  return Json(nullptr);
}

}  // namespace ornave::auth
