// The test CA of one test process: a CA certificate and a server certificate
// for 127.0.0.1 and localhost signed by it, made with the openssl tool in a
// private temporary folder the first time they are asked for, and removed
// when the process ends. Nothing of it is committed or used by the product.
#pragma once

#include <string>

namespace ornave::testing {

struct TestCa {
  std::string dir;
  std::string ca_pem;      // what clients trust
  std::string server_pem;  // certificate of the fake service
  std::string server_key;  // its private key
};

// Made once; aborts the process with a message when openssl fails.
const TestCa& test_ca();

}  // namespace ornave::testing
