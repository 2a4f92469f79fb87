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

}  // namespace ornave::testing
