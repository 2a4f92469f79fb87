// The operating system's credential store, as the session secret commands use
// it: one secret per (service, account) pair. The desktop implementation is
// the Secret Service through libsecret (credential_store_secret.cpp); tests
// may inject a fake.
//
// Every call answers through its callback at most once, from the calling
// thread's main loop, never from inside the call: a store that does not
// answer (a stopped keyring daemon, a prompt nobody answers) holds the call,
// not the thread. The caller bounds the wait with after() and gives the call
// up with the function each call returns; a call given up still answers,
// with what the store did when its answer was already on the way, else with
// the GivenUp error.
//
//   env.credentials->read(service, account, [](auto got) {
//     if (!got) -> got.error().stage / .text ("the keyring is locked", ...)
//     else if (!*got) -> no entry
//   });
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/result.h"

namespace ornave {

struct StoreError {
  // The entry could not be made / the call failed / the call was given up
  // before the store did it.
  enum Stage { Open, Operation, GivenUp } stage = Operation;
  std::string text;  // the store's own description
};

// The store's words for a call that got no answer in time: the session bus's
// own, so that a caller's deadline reads like the bus's time-out.
inline constexpr const char* kStoreTimedOut = "Timeout was reached";

class CredentialStore {
 public:
  using ReadDone = std::function<void(Result<std::optional<std::string>, StoreError>)>;
  using Done = std::function<void(Result<Unit, StoreError>)>;
  // Gives a call up: the store stops what it still does for it (a bus call,
  // a prompt) and answers it as the top of this file says. Disarms a timer:
  // it never fires. Calling it after the answer, or twice, does nothing.
  // Same thread as the call.
  using Cancel = std::function<void()>;

  virtual ~CredentialStore() = default;
  // The secret, or nullopt when there is no such entry. A store that cannot
  // be read (locked, unreachable) is an error, never "no entry".
  virtual Cancel read(const std::string& service, const std::string& account, ReadDone done) = 0;
  // Creates or replaces the entry.
  virtual Cancel write(const std::string& service, const std::string& account, const std::string& secret,
                       Done done) = 0;
  // Removes the entry; a missing entry is not an error.
  virtual Cancel remove(const std::string& service, const std::string& account, Done done) = 0;
  // Calls `fire` once, from the same main loop the answers come from, when
  // `delay` has passed: a caller's deadline and the store's answer then take
  // turns on one loop and never race.
  virtual Cancel after(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
};

// The Secret Service store (gnome-keyring, KWallet...) on the session bus.
// Its answers come from the GLib main context that is the calling thread's
// default when the call is made (the UI thread's main loop).
std::unique_ptr<CredentialStore> make_secret_service_store();

}  // namespace ornave
