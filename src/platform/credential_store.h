// The operating system's credential store, as the session secret commands use
// it: one secret per (service, account) pair. The desktop implementation is
// the Secret Service through libsecret (credential_store_secret.cpp); tests
// may inject a fake.
//
// Every call answers through its callback exactly once, from the calling
// thread's main loop, never from inside the call: a store that does not
// answer (a stopped keyring daemon) holds the call, not the thread.
//
//   env.credentials->read(service, account, [](auto got) {
//     if (!got) -> got.error().stage / .text ("the keyring is locked", ...)
//     else if (!*got) -> no entry
//   });
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/result.h"

namespace ornave {

struct StoreError {
  enum Stage { Open, Operation } stage = Operation;  // the entry could not be made / the call failed
  std::string text;                                  // the store's own description
};

class CredentialStore {
 public:
  using ReadDone = std::function<void(Result<std::optional<std::string>, StoreError>)>;
  using Done = std::function<void(Result<Unit, StoreError>)>;

  virtual ~CredentialStore() = default;
  // The secret, or nullopt when there is no such entry. A store that cannot
  // be read (locked, unreachable) is an error, never "no entry".
  virtual void read(const std::string& service, const std::string& account, ReadDone done) = 0;
  // Creates or replaces the entry.
  virtual void write(const std::string& service, const std::string& account, const std::string& secret, Done done) = 0;
  // Removes the entry; a missing entry is not an error.
  virtual void remove(const std::string& service, const std::string& account, Done done) = 0;
};

// The Secret Service store (gnome-keyring, KWallet...) on the session bus.
// Its answers come from the GLib main context that is the calling thread's
// default when the call is made (the UI thread's main loop).
std::unique_ptr<CredentialStore> make_secret_service_store();

}  // namespace ornave
