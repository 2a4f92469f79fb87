// Locks and unlocks the default collection of the test keyring over D-Bus,
// as a user's session would (lock screen, then unlock with the password).
// Only for the private keyring of tests/ci/services.sh.
#pragma once

#include <string>

namespace ornave::testing {

// True when the process talks to the private test bus (never a user's own).
bool on_private_test_bus();

// Empty on success, else the D-Bus error text.
std::string lock_default_collection();
std::string unlock_default_collection(const std::string& password);

// The process that owns the Secret Service's name on the bus, or -1.
int keyring_pid();

// The keyring daemon stopped (SIGSTOP) for the object's life, as a daemon
// that hangs would be; continued (SIGCONT) when it goes.
class StoppedKeyring {
 public:
  explicit StoppedKeyring(int pid);
  ~StoppedKeyring();
  StoppedKeyring(const StoppedKeyring&) = delete;
  StoppedKeyring& operator=(const StoppedKeyring&) = delete;
  // True once the kernel reports the process stopped.
  bool stopped() const;

 private:
  int pid_;
};

}  // namespace ornave::testing
