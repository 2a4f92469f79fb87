// Times check_package (size, SHA-256, BLAKE2b prehash, Ed25519) on a package
// held in memory, as install_update holds it after the download.
//
//   bench_update_verify <package> <signature file> <public key> [rounds]
// Prints "verify_ms <best>" and "read_verify_ms <best>" (with the file read).
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "updater/package_check.h"

namespace {

std::string read_all(const char* path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
  if (size <= 0) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  in.seekg(0);
  in.read(out.data(), size);
  out.resize(static_cast<std::size_t>(in.gcount()));
  return out;
}

std::string base64_of(const std::string& s) {
  std::string out(sodium_base64_ENCODED_LEN(s.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(s.data()), s.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

double ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 5;
  const std::string package = read_all(argv[1]);
  const ornave::updater::PackageAsset asset{"unused", ornave::updater::digest_package(package).sha256_hex,
                                            base64_of(read_all(argv[2]))};
  double best = 1e18, best_read = 1e18;
  for (int r = 0; r < rounds; ++r) {
    auto t = std::chrono::steady_clock::now();
    const ornave::Status ok = ornave::updater::check_package(package, asset, argv[3]);
    best = std::min(best, ms_since(t));
    if (!ok) {
      std::fprintf(stderr, "verification failed: %s\n", ok.error().text.c_str());
      return 1;
    }
    t = std::chrono::steady_clock::now();
    const std::string again = read_all(argv[1]);
    (void)ornave::updater::check_package(again, asset, argv[3]);
    best_read = std::min(best_read, ms_since(t));
  }
  std::printf("verify_ms %.1f\nread_verify_ms %.1f\n", best, best_read);
  return 0;
}
