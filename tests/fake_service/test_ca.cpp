#include "fake_service/test_ca.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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
pid_t made_by = 0;

// At the end of the process that made it; a forked child that exits leaves
// its parent's folder alone.
void remove_ca() {
  std::error_code ec;
  if (!made_dir.empty() && getpid() == made_by) std::filesystem::remove_all(made_dir, ec);
}

// Folders of processes that ended without their exit handlers (killed by a
// time-out or a signal): each folder names its maker, and one whose maker is
// gone is removed by the next test process.
void remove_orphans(const std::filesystem::path& tmp) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(tmp, ec)) {
    if (entry.path().filename().string().rfind("ornave-ca.", 0) != 0) continue;
    long pid = 0;
    if (!(std::ifstream(entry.path() / "owner") >> pid) || pid <= 0) continue;
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) std::filesystem::remove_all(entry.path(), ec);
  }
}

TestCa make() {
  const std::filesystem::path tmp = std::filesystem::temp_directory_path();
  remove_orphans(tmp);
  std::string templ = (tmp / "ornave-ca.XXXXXX").string();
  if (mkdtemp(templ.data()) == nullptr) {
    std::fprintf(stderr, "test CA: cannot make a temporary folder\n");
    std::abort();
  }
  std::ofstream(templ + "/owner") << getpid();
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
    made_by = getpid();
    std::atexit(remove_ca);
    return c;
  }();
  return ca;
}

}  // namespace ornave::testing
