// The checks a downloaded package must pass before anything is written, in
// this order: size, SHA-256 digest against the manifest, minisign signature
// against the compiled-in update key. The rejection texts are the page's.
//
//   Status ok = check_package(body, asset, settings::kUpdatePublicKey);
//   if (!ok) co_return ok.error();     // e.g. "다운로드 크기가 비정상적으로 작습니다."
//
// The package's SHA-256 and BLAKE2b-512 (the prehash the signature covers)
// are computed side by side, on two threads when it is large.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "lib/result.h"
#include "updater/manifest.h"
#include "updater/minisign.h"

namespace ornave::updater {

// A decimal million, not 2^20.
inline constexpr std::size_t kMinPackageSize = 1'000'000;

struct PackageDigests {
  std::string sha256_hex;  // 64 lowercase hexadecimal characters
  Blake2b512 blake2b{};
};
PackageDigests digest_package(std::string_view package);

// The manifest's digest text as it is compared: white space trimmed, every
// leading lowercase "sha256:" removed, A-Z lowered.
std::string normalise_expected_digest(std::string_view manifest_sha256);

// The signature steps: base64, UTF-8, minisign reader, key reader, then the
// verification, whose own reason is not passed on.
Status verify_update_signature(const Blake2b512& package_hash, std::string_view signature_text,
                               std::string_view public_key);

// Size, digest and signature, in that order; the first failure decides.
Status check_package(std::string_view package, const PackageAsset& asset, std::string_view public_key);

}  // namespace ornave::updater
