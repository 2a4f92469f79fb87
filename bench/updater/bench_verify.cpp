// Times check_package (size, SHA-256, BLAKE2b prehash, Ed25519) on a package
// held in memory, as install_update holds it after the download.
//
//   bench_update_verify <package> <signature file> <public key> [rounds]
// Prints "verify_ms <best>" and "read_verify_ms <best>" (with the file read),
// and "floor_ms <best>": the slower of the two hash passes alone (SHA-256 and
// BLAKE2b-512, each one pass over the package in memory), which the check,
// running them side by side, cannot beat.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "updater/package_check.h"

namespace {

std::string read_text(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The whole file, mapped from the page cache: neither zero-filled first (as
// a 100 MB std::string would be) nor copied, as the two tools read it
// through a small buffer that stays in the cache. `populate` maps every page
// before returning; without it the pages are mapped as the hashes reach them
// (read-ahead asked for), so that work overlaps the hashing instead of
// preceding it.
class FileBytes {
 public:
  explicit FileBytes(const char* path, bool populate = true) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
      const std::size_t size = static_cast<std::size_t>(st.st_size);
      void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | (populate ? MAP_POPULATE : 0), fd, 0);
      if (p != MAP_FAILED) {
        if (!populate) (void)::madvise(p, size, MADV_WILLNEED);
        data_ = p;
        size_ = size;
      }
    }
    ::close(fd);
  }
  ~FileBytes() {
    if (data_) ::munmap(data_, size_);
  }
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  std::string_view view() const { return {static_cast<const char*>(data_), size_}; }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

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

// One pass of `md` over the package, in milliseconds.
double hash_pass_ms(const EVP_MD* md, std::string_view data) {
  const auto t = std::chrono::steady_clock::now();
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out, &n, md, nullptr);
  return ms_since(t);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 5;
  const FileBytes file(argv[1]);
  const std::string_view package = file.view();
  const ornave::updater::PackageAsset asset{"unused", ornave::updater::digest_package(package).sha256_hex,
                                            base64_of(read_text(argv[2]))};
  double best = 1e18, best_read = 1e18, best_sha = 1e18, best_blake = 1e18;
  for (int r = 0; r < rounds; ++r) {
    best_sha = std::min(best_sha, hash_pass_ms(EVP_sha256(), package));
    best_blake = std::min(best_blake, hash_pass_ms(EVP_blake2b512(), package));
    auto t = std::chrono::steady_clock::now();
    const ornave::Status ok = ornave::updater::check_package(package, asset, argv[3]);
    best = std::min(best, ms_since(t));
    if (!ok) {
      std::fprintf(stderr, "verification failed: %s\n", ok.error().text.c_str());
      return 1;
    }
    t = std::chrono::steady_clock::now();
    const FileBytes again(argv[1], /*populate=*/false);
    (void)ornave::updater::check_package(again.view(), asset, argv[3]);
    best_read = std::min(best_read, ms_since(t));
  }
  std::printf("verify_ms %.1f\nread_verify_ms %.1f\nfloor_ms %.1f\n", best, best_read, std::max(best_sha, best_blake));
  return 0;
}
