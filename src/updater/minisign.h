// Reading and checking minisign signatures and public keys (the published
// minisign format), on libsodium's Ed25519 and BLAKE2b.
//
// A signature is four lines:
//   untrusted comment: <text>
//   base64 of: algorithm (2 bytes, "ED" prehashed, "Ed" legacy), key id (8), Ed25519 signature (64)
//   trusted comment: <text>
//   base64 of: Ed25519 signature over the 64 signature bytes followed by the trusted comment text
// A public key is the base64 of: "Ed" (2 bytes), key id (8), Ed25519 key (32).
//
//   auto sig = parse_minisign_signature(text);
//   auto key = parse_minisign_public_key(settings::kUpdatePublicKey);
//   bool good = verify_prehashed(*key, *sig, blake2b_512_of_package);
//
// Only the prehashed form is accepted: the file is hashed with BLAKE2b-512 and
// the hash is signed, so the package is read once for both of our hashes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace ornave::updater {

using Blake2b512 = std::array<unsigned char, 64>;

struct MinisignSignature {
  std::array<unsigned char, 2> algorithm{};
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;  // without "trusted comment: "
  std::array<unsigned char, 64> global_signature{};

  bool prehashed() const { return algorithm[0] == 'E' && algorithm[1] == 'D'; }
};

struct MinisignPublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

// The error says which line is wrong and why.
Result<MinisignSignature> parse_minisign_signature(std::string_view text);
// The key's base64 line (56 characters); surrounding white space is allowed.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);

// True when the signature is the prehashed form, its key id is the key's, the
// signature holds over `file_hash` and the global signature over the signature
// and the trusted comment.
bool verify_prehashed(const MinisignPublicKey& key, const MinisignSignature& sig, const Blake2b512& file_hash);

}  // namespace ornave::updater
