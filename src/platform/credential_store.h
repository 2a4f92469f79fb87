// The operating system's credential store, as the session secret commands use
// it: one secret per (service, account) pair. The desktop implementation is
// the Secret Service through libsecret (credential_store_secret.cpp); tests
// may inject a fake.
//
//   auto got = env.credentials->read(service, account);
//   if (!got) -> got.error().stage / .text ("keyring is locked", ...)
//   else if (!*got) -> no entry
#pragma once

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
  virtual ~CredentialStore() = default;
  // The secret, or nullopt when there is no such entry. A store that cannot
  // be read (locked, unreachable) is an error, never "no entry".
  virtual Result<std::optional<std::string>, StoreError> read(const std::string& service,
                                                              const std::string& account) = 0;
  // Creates or replaces the entry.
  virtual Result<Unit, StoreError> write(const std::string& service, const std::string& account,
                                         const std::string& secret) = 0;
  // Removes the entry; a missing entry is not an error.
  virtual Result<Unit, StoreError> remove(const std::string& service, const std::string& account) = 0;
};

// The Secret Service store (gnome-keyring, KWallet...) on the session bus.
std::unique_ptr<CredentialStore> make_secret_service_store();

}  // namespace ornave
