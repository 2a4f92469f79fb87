// The one credential-store entry that keeps the page's session token across
// launches: service "com.brastmoor.tidewrendesktop", account
// "chat-session-jwt-v1". Synchronous commands on the UI thread.
//
//   session_secret_get    -> the secret, or null when there is none
//   session_secret_set    -> null; "keychain_write: empty value" for ""
//   session_secret_delete -> null, also when there was none
// Failures: "keychain_open: …", "keychain_read: …", "keychain_write: …",
// "keychain_delete: …", each followed by the store's own description.
#pragma once

#include <string>

#include "lib/json.h"
#include "lib/result.h"

namespace ornave {
class CredentialStore;
}

namespace ornave::auth {

inline constexpr const char* kSecretAccount = "chat-session-jwt-v1";
// The store's limit for one secret, in UTF-16 code units (the same on every
// platform, so a token that fits on one fits on all).
inline constexpr std::size_t kMaxSecretUnits = 1280;

Result<Json> session_secret_get(CredentialStore* store);
Result<Json> session_secret_set(CredentialStore* store, const std::string& value);
Result<Json> session_secret_delete(CredentialStore* store);

}  // namespace ornave::auth
