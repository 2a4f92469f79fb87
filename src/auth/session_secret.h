// The one credential-store entry that keeps the page's session token across
// launches: service "com.brastmoor.tidewrendesktop", account
// "chat-session-jwt-v1". Commands of the UI thread that answer from its main
// loop, so that a store that is slow to answer never stops the window.
//
//   session_secret_get    -> the secret, or null when there is none
//   session_secret_set    -> null; "keychain_write: empty value" for ""
//   session_secret_delete -> null, also when there was none
// Failures: "keychain_open: …", "keychain_read: …", "keychain_write: …",
// "keychain_delete: …", each followed by the store's own description.
//
// The calls form one queue: each goes to the store once the one before it
// has answered, so a set followed by a get answers the set first and the get
// reads what the set stored. Each call has a deadline counted from when the
// page made it, kSecretDeadline: a call that has not answered by then (a
// stopped keyring, a prompt nobody answers, a call stuck behind one) is
// given up at the store and answers with what the store did for it, which
// is the store's time-out text under its prefix unless the store had done
// it already; then the queue goes on with the next.
//
//   SessionSecrets secrets;
//   secrets.set(store, "eyJ...", [](Result<Json> r) { ... });
//   secrets.get(store, [](Result<Json> r) { ... });   // "eyJ..."
#pragma once

#include <chrono>
#include <functional>
#include <memory>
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
// The session bus's own wait for one reply: a call is given no longer as a
// whole, however many steps it takes or calls it waits behind.
inline constexpr std::chrono::milliseconds kSecretDeadline = std::chrono::seconds(25);
// How long a call given up at its deadline waits for the store to say what
// it did; a cancelled bus call answers at once, so only a store that ignores
// the give-up is waited for this long, and then the call times out.
inline constexpr std::chrono::milliseconds kSecretGiveUpWait = std::chrono::seconds(1);

// Answers one call, exactly once, on the thread that made the calls.
using SecretAnswer = std::function<void(Result<Json>)>;

class SessionSecrets {
 public:
  // Calls already made are answered even after this object is gone; the
  // store must outlive them.
  explicit SessionSecrets(std::chrono::milliseconds deadline = kSecretDeadline);
  ~SessionSecrets();
  SessionSecrets(const SessionSecrets&) = delete;
  SessionSecrets& operator=(const SessionSecrets&) = delete;

  void get(CredentialStore* store, SecretAnswer answer);
  void set(CredentialStore* store, std::string value, SecretAnswer answer);
  void remove(CredentialStore* store, SecretAnswer answer);

  struct Queue;

 private:
  std::shared_ptr<Queue> queue_;
};

}  // namespace ornave::auth
