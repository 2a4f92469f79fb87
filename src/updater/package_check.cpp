#include "updater/package_check.h"

#include <sodium.h>

#include <algorithm>

#include "updater/text.h"
#include "updater/texts.h"

namespace ornave::updater {

PackageDigests digest_package(std::string_view package) {
  // Blocks small enough to stay in the first-level cache between the two
  // hashes, so memory is read once.
  constexpr std::size_t kBlock = 16 * 1024;
  if (sodium_init() < 0) return {};
  crypto_hash_sha256_state sha;
  crypto_generichash_state blake;
  crypto_hash_sha256_init(&sha);
  crypto_generichash_init(&blake, nullptr, 0, crypto_generichash_BYTES_MAX);
  const auto* p = reinterpret_cast<const unsigned char*>(package.data());
  for (std::size_t off = 0; off < package.size(); off += kBlock) {
    const std::size_t n = std::min(kBlock, package.size() - off);
    crypto_hash_sha256_update(&sha, p + off, n);
    crypto_generichash_update(&blake, p + off, n);
  }
  unsigned char sha_out[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&sha, sha_out);
  PackageDigests out;
  crypto_generichash_final(&blake, out.blake2b.data(), out.blake2b.size());
  out.sha256_hex = to_hex(std::string_view(reinterpret_cast<const char*>(sha_out), sizeof sha_out));
  return out;
}

std::string normalise_expected_digest(std::string_view manifest_sha256) {
  std::string_view text = trim_unicode(manifest_sha256);
  while (text.starts_with("sha256:")) text.remove_prefix(7);
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

Status verify_update_signature(const Blake2b512& package_hash, std::string_view signature_text,
                               std::string_view public_key) {
  auto decoded = decode_base64_strict(trim_unicode(signature_text));
  if (!decoded) return fail(std::string(texts::kSignatureBase64) + decoded.error().text);
  if (auto bad = utf8_error(*decoded)) return fail(std::string(texts::kSignatureUtf8) + *bad);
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
