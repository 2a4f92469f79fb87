/*
 * Parses minisign signatures and public keys into fixed-size fields and verifies a signature
 * against a BLAKE2b-512 hash computed by the caller. Parsing checks form alone: four lines,
 * comment prefixes, exact decoded sizes and the algorithm bytes. Whether the signature belongs to
 * the key and holds is decided only in verify_prehashed, so a successful parse proves nothing
 * about the package.
 */
#include "updater/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "updater/text.h"

namespace ornave::updater {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// Splits at "\n", dropping one "\r" before it. The text may end with a line
// end after its fourth line and nothing else.
bool split_four_lines(std::string_view text, std::array<std::string_view, 4>& lines) {
  for (std::size_t i = 0; i < 4; ++i) {
    const std::size_t nl = text.find('\n');
    if (nl == std::string_view::npos) {
      // Only the fourth line may lack its line end; a missing one earlier means there are fewer
      // than four lines.
      if (i != 3) return false;
      lines[i] = text;
      text = {};
    } else {
      lines[i] = text.substr(0, nl);
      text.remove_prefix(nl + 1);
    }
    if (!lines[i].empty() && lines[i].back() == '\r') lines[i].remove_suffix(1);
  }
  // Anything left after the fourth line end is refused, even a further blank line.
  return text.empty();
}

template <std::size_t N>
Result<std::array<unsigned char, N>> decode_fixed(std::string_view line, const char* what) {
  auto raw = decode_base64_strict(line);
  if (!raw) return fail(std::string(what) + ": " + raw.error().text);
  // The exact size must be settled before the copy below, which reads N bytes from the decoded
  // text.
  if (raw->size() != N) {
    return fail(std::string(what) + ": " + std::to_string(raw->size()) + " bytes, expected " + std::to_string(N));
  }
  std::array<unsigned char, N> out;
  std::memcpy(out.data(), raw->data(), N);
  return out;
}

}  // namespace

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  std::array<std::string_view, 4> lines;
  if (!split_four_lines(text, lines)) return fail("expected four lines");
  if (!lines[0].starts_with(kUntrustedPrefix)) return fail("line 1 is not an untrusted comment");
  if (!lines[2].starts_with(kTrustedPrefix)) return fail("line 3 is not a trusted comment");

  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature, which gives the offsets 0, 2 and
  // 10 used below.
  auto sig_bytes = decode_fixed<74>(lines[1], "signature line");
  if (!sig_bytes) return std::move(sig_bytes).error();
  auto global = decode_fixed<64>(lines[3], "global signature line");
  if (!global) return std::move(global).error();

  MinisignSignature sig;
  std::copy_n(sig_bytes->begin(), 2, sig.algorithm.begin());
  std::copy_n(sig_bytes->begin() + 2, 8, sig.key_id.begin());
  std::copy_n(sig_bytes->begin() + 10, 64, sig.signature.begin());
  // The legacy "Ed" form parses here, but verify_prehashed turns it down.
  const bool known = sig.algorithm[0] == 'E' && (sig.algorithm[1] == 'D' || sig.algorithm[1] == 'd');
  if (!known) return fail("unsupported signature algorithm");
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  sig.global_signature = *global;
  return sig;
}

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
  // 42 bytes are 2 of algorithm, 8 of key id and 32 of key.
  auto bytes = decode_fixed<42>(trim_unicode(text), "public key");
  if (!bytes) return std::move(bytes).error();
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return fail("public key: unsupported algorithm");
  MinisignPublicKey key;
  std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.key.begin());
  return key;
}

bool verify_prehashed(const MinisignPublicKey& key, const MinisignSignature& sig, const Blake2b512& file_hash) {
  if (!sig.prehashed()) return false;  // legacy signatures sign the whole file
  if (sig.key_id != key.key_id) return false;
  // sodium_init returns 1 when the library is already initialised, so only a negative result is a
  // failure.
  if (sodium_init() < 0) return false;
  if (crypto_sign_verify_detached(sig.signature.data(), file_hash.data(), file_hash.size(), key.key.data()) != 0) {
    return false;
  }
  // The second signature covers the first one's 64 bytes and then the comment without its prefix,
  // so neither the comment nor its pairing with this signature can be changed unnoticed.
  std::string global_message(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  global_message += sig.trusted_comment;
  return crypto_sign_verify_detached(sig.global_signature.data(),
                                     reinterpret_cast<const unsigned char*>(global_message.data()),
                                     global_message.size(), key.key.data()) == 0;
}

}  // namespace ornave::updater
