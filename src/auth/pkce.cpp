/*
 * Makes the random verifier and its SHA-256 challenge with libsodium. Both functions go through
 * ensure_sodium first, which initialises the library once and ends the process if that fails.
 */
#include "auth/pkce.h"

#include <sodium.h>

#include <cstdlib>

namespace ornave::auth {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";

void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) std::abort();  // no secure generator: nothing safe to fall back to
}

}  // namespace

std::string random_pkce_string(std::size_t length) {
  ensure_sodium();
  std::string out;
  out.reserve(length);
  for (std::size_t i = 0; i < length; ++i) {
    // randombytes_uniform avoids the bias that a random byte modulo 66 would have.
    out.push_back(kAlphabet[randombytes_uniform(static_cast<uint32_t>(kAlphabet.size()))]);
  }
  return out;
}

std::string pkce_challenge(std::string_view verifier) {
  ensure_sodium();
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  constexpr int kVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  // 44 bytes: 43 characters for the 32-byte digest and the closing NUL, which the conversion to
  // std::string relies on.
  char out[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, kVariant)];
  sodium_bin2base64(out, sizeof out, digest, sizeof digest, kVariant);
  return out;
}

}  // namespace ornave::auth
