#include "fake_service/test_ca.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace ornave::testing {
namespace {

constexpr const char* kConfig = R"([req]
distinguished_name = dn
prompt = no
[dn]
CN = ORNAVE test CA
[ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[server]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1,DNS:localhost
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
)";

// Runs openssl with an argument vector (no shell), its output discarded.
bool run_openssl(std::vector<std::string> args) {
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("openssl"));
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (std::freopen("/dev/null", "w", stdout) == nullptr || std::freopen("/dev/null", "w", stderr) == nullptr)
      _exit(126);
    execvp("openssl", argv.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string made_dir;  // written once, inside the static initialiser below

void remove_ca() {
  std::error_code ec;
  if (!made_dir.empty()) std::filesystem::remove_all(made_dir, ec);
}

TestCa make() {
  std::string templ = (std::filesystem::temp_directory_path() / "ornave-ca.XXXXXX").string();
  if (mkdtemp(templ.data()) == nullptr) {
    std::fprintf(stderr, "test CA: cannot make a temporary folder\n");
    std::abort();
  }
  TestCa ca{templ, templ + "/ca.pem", templ + "/server.pem", templ + "/server.key"};
  const std::string cnf = templ + "/openssl.cnf";
  std::ofstream(cnf) << kConfig;
  const std::vector<std::string> key = {"-newkey", "ec",    "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                        "-nodes",  "-days", "3"};
  std::vector<std::string> ca_args = {"req",     "-config",         cnf,    "-x509",  "-extensions", "ca",
                                      "-keyout", templ + "/ca.key", "-out", ca.ca_pem};
  ca_args.insert(ca_args.end(), key.begin(), key.end());
  std::vector<std::string> srv_args = {
      "req", "-config", cnf,      "-x509",           "-extensions", "server",      "-subj", "/CN=127.0.0.1",
      "-CA", ca.ca_pem, "-CAkey", templ + "/ca.key", "-keyout",     ca.server_key, "-out",  ca.server_pem};
  srv_args.insert(srv_args.end(), key.begin(), key.end());
  if (!run_openssl(ca_args) || !run_openssl(srv_args)) {
    std::fprintf(stderr, "test CA: openssl failed in %s\n", templ.c_str());
    std::abort();
  }
  return ca;
}

}  // namespace

const TestCa& test_ca() {
  static const TestCa ca = [] {
    TestCa c = make();
    made_dir = c.dir;
    std::atexit(remove_ca);
    return c;
  }();
  return ca;
}

}  // namespace ornave::testing
