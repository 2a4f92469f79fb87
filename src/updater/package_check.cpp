#include "updater/package_check.h"

#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <memory>
#include <system_error>
#include <thread>

#include "lib/ascii.h"
#include "updater/text.h"
#include "updater/texts.h"

namespace ornave::updater {
namespace {

// Blocks small enough to stay in the first-level cache while a hash reads
// them.
constexpr std::size_t kBlock = 16 * 1024;

// One OpenSSL digest of `data` into `out`, which must be the digest's size;
// false on any failure.
template <std::size_t N>
bool openssl_digest(const EVP_MD* md, std::string_view data, std::array<unsigned char, N>& out) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return false;
  for (std::size_t off = 0; off < data.size(); off += kBlock) {
    if (EVP_DigestUpdate(ctx.get(), data.data() + off, std::min(kBlock, data.size() - off)) != 1) return false;
  }
  unsigned int n = 0;
  return EVP_DigestFinal_ex(ctx.get(), out.data(), &n) == 1 && n == N;
}

// OpenSSL's SHA-256 uses the processor's SHA instructions where it has them;
// libsodium's has no such path and runs several times slower. Empty on
// failure, which then fails the digest comparison.
std::string sha256_hex(std::string_view data) {
  std::array<unsigned char, 32> out{};
  if (!openssl_digest(EVP_sha256(), data, out)) return {};
  return to_hex(std::string_view(reinterpret_cast<const char*>(out.data()), out.size()));
}

// BLAKE2b-512, minisign's prehash, by OpenSSL: its implementation runs
// about 1.4 times as fast as libsodium's here (100 MB in 120 ms against
// 168 ms), and this hash is the whole check's critical path. All zeros on
// failure, which then fails the signature check.
Blake2b512 blake2b(std::string_view data) {
  Blake2b512 out{};
  if (!openssl_digest(EVP_blake2b512(), data, out)) return {};
  return out;
}

}  // namespace

PackageDigests digest_package(std::string_view package) {
  // Below this a second thread costs more than it saves.
  constexpr std::size_t kTwoThreadsFrom = 4 * 1024 * 1024;
  if (sodium_init() < 0) return {};
  PackageDigests out;
  // The two digests are independent: on a large package SHA-256 runs on a
  // thread of its own, so the check takes about as long as BLAKE2b alone.
  // Without that thread both run here, one after the other.
  std::thread sha;
  if (package.size() >= kTwoThreadsFrom) {
    try {
      sha = std::thread([&out, package] { out.sha256_hex = sha256_hex(package); });
    } catch (const std::system_error&) {
    }
  }
  if (!sha.joinable()) out.sha256_hex = sha256_hex(package);
  out.blake2b = blake2b(package);
  if (sha.joinable()) sha.join();
  return out;
}

std::string normalise_expected_digest(std::string_view manifest_sha256) {
  std::string_view text = trim_unicode(manifest_sha256);
  while (text.starts_with("sha256:")) text.remove_prefix(7);
  return ascii::lowered(text);
}

Status verify_update_signature(const Blake2b512& package_hash, std::string_view signature_text,
                               std::string_view public_key) {
  auto decoded = decode_base64_strict(trim_unicode(signature_text));
  if (!decoded) return fail(std::string(texts::kSignatureBase64) + decoded.error().text);
  if (Status utf8 = check_utf8(*decoded); !utf8) return fail(std::string(texts::kSignatureUtf8) + utf8.error().text);
  auto sig = parse_minisign_signature(*decoded);
  if (!sig) return fail(std::string(texts::kSignatureParse) + sig.error().text);
  auto key = parse_minisign_public_key(public_key);
  if (!key) return fail(std::string(texts::kPublicKey) + key.error().text);
  if (!verify_prehashed(*key, *sig, package_hash)) return fail(std::string(texts::kSignatureInvalid));
  return Unit{};
}

Status check_package(std::string_view package, const PackageAsset& asset, std::string_view public_key) {
  if (package.size() < kMinPackageSize) return fail(std::string(texts::kTooSmall));
  const PackageDigests digests = digest_package(package);
  if (digests.sha256_hex != normalise_expected_digest(asset.sha256)) {
    return fail(std::string(texts::kDigestMismatch));
  }
  return verify_update_signature(digests.blake2b, asset.signature, public_key);
}

}  // namespace ornave::updater
