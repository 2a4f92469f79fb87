/*
 * Covers the checks a package passes before it is accepted, from digest clean-up and hashing to
 * the minisign signature, and the base64, UTF-8 and trimming helpers. check_package works in a
 * fixed order (size, digest, signature) and reports the first step that fails. A case aimed at a
 * later step therefore has to satisfy the earlier ones, which is why digests are recomputed
 * whenever the bytes change.
 */
#include "updater/package_check.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>

#include "updater/test_util.h"
#include "updater/text.h"
#include "updater/texts.h"

namespace ornave::updater {
namespace {

using testing::base64;
using testing::MinisignKey;
using testing::TempDir;

// Fills the buffer with one character and marks every 4097th byte so that its blocks differ. The
// marks grow by 31 modulo 256: 0 at offset 0, 31 at 4097, 62 at 8194. With size 0 the loop does
// not run.
std::string package_of(std::size_t size, char fill = 'p') {
  std::string p(size, fill);
  for (std::size_t i = 0; i < size; i += 4097) p[i] = static_cast<char>(i * 31);
  return p;
}

std::string sha256_hex(const std::string& bytes) { return digest_package(bytes).sha256_hex; }

TEST(DigestNormalisation, TrimsDropsLowercasePrefixesAndLowersLetters) {
  struct Case {
    const char* manifest;
    const char* normalised;
  };
  // The order of the steps shows here: trim, drop each leading "sha256:", then lower the letters.
  // As the prefix is matched before lowering, "SHA256:abc" keeps it, and as trimming is not
  // repeated, "sha256: abc" keeps its space.
  const Case cases[] = {
      {"ABCdef01", "abcdef01"},       {"sha256:abc", "abc"},
      {"sha256:sha256:abc", "abc"},   {"  sha256:ABC \n", "abc"},
      {"\u3000abc\u00a0", "abc"},     {"SHA256:abc", "sha256:abc"},  // the prefix in capitals stays (and is lowered)
      {"sha256: abc", " abc"},                                       // a space after the prefix stays
      {"xsha256:abc", "xsha256:abc"}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalise_expected_digest(c.manifest), c.normalised) << c.manifest;
}

TEST(DigestPackage, MatchesKnownSha256AndBlake2bOverBlockBoundaries) {
  // SHA-256 of "abc" (FIPS 180-2 example).
  EXPECT_EQ(digest_package("abc").sha256_hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Empty, one block, between blocks, and large enough for the two digests
  // to be taken on two threads: the same as libsodium's whole-buffer hashes.
  for (std::size_t size :
       {std::size_t{0}, std::size_t{16384}, std::size_t{100'003}, std::size_t{4 * 1024 * 1024 + 1}}) {
    const std::string big = package_of(size);
    unsigned char sha[32];
    crypto_hash_sha256(sha, reinterpret_cast<const unsigned char*>(big.data()), big.size());
    Blake2b512 blake;
    // The null key of length 0 selects unkeyed BLAKE2b. The output length is part of the hash, so
    // another length would give a different digest, not a shorter copy.
    crypto_generichash(blake.data(), blake.size(), reinterpret_cast<const unsigned char*>(big.data()), big.size(),
                       nullptr, 0);
    const PackageDigests d = digest_package(big);
    EXPECT_EQ(d.sha256_hex, to_hex(std::string_view(reinterpret_cast<const char*>(sha), 32))) << size;
    EXPECT_EQ(d.blake2b, blake) << size;
  }
}

// A package signed at test time with Debian's minisign, and the checks run
// against it in order: size, digest, signature.
class SignedPackage : public ::testing::Test {
 protected:
  // Both key pairs are made once and shared by the tests of this suite, which only sign with them.
  static void SetUpTestSuite() {
    key_ = new MinisignKey();
    other_key_ = new MinisignKey();
  }
  static void TearDownTestSuite() {
    delete key_;
    delete other_key_;
  }
  // The package has the smallest accepted size. It is also written to disk because sign() takes a
  // path; file and string must hold the same bytes.
  void SetUp() override {
    package_ = package_of(kMinPackageSize);
    testing::write_file(dir_ / "pkg", package_);
  }
  // The digest is taken from package_ itself, so size and digest pass and only the signature
  // decides the outcome.
  PackageAsset asset(const std::string& signature_text) const {
    return {"https://unused", sha256_hex(package_), base64(signature_text)};
  }
  Status check(const std::string& signature_text) const {
    return check_package(package_, asset(signature_text), key_->public_key());
  }

  static inline MinisignKey* key_ = nullptr;
  static inline MinisignKey* other_key_ = nullptr;
  TempDir dir_;
  std::string package_;
};

TEST_F(SignedPackage, APrehashedSignatureByTheUpdateKeyPasses) {
  const std::string sig = key_->sign(dir_ / "pkg");
  EXPECT_TRUE(check(sig).ok()) << check(sig).error().text;
  // A line end after the base64 is trimmed.
  PackageAsset a = asset(sig);
  a.signature += "\r\n";
  EXPECT_TRUE(check_package(package_, a, key_->public_key()).ok());
}

TEST_F(SignedPackage, EveryOtherSignatureIsRefusedWithTheVerificationText) {
  const std::string good = key_->sign(dir_ / "pkg", "timestamp:1 file:pkg");

  std::string edited_comment = good;
  const std::size_t at = edited_comment.find("timestamp:1");
  // "timestamp:1" is 11 characters long, so the text keeps its length. The signature over the
  // package stays valid; only the second signature, which covers the trusted comment, can reveal
  // the edit.
  edited_comment.replace(at, 11, "timestamp:2");

  // A signature by another secret key that carries the update key's id: only
  // the Ed25519 check itself can catch it.
  std::string forged;
  {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    const PackageDigests d = digest_package(package_);
    std::string raw_key = *decode_base64_strict(key_->public_key());
    // A minisign public key decodes to 2 algorithm bytes, 8 id bytes and 32 key bytes, so
    // substr(2, 8) is the id. "ED" marks a prehashed signature.
    std::string sig_bytes = "ED" + raw_key.substr(2, 8);
    unsigned char s[64];
    // The prehashed form signs the BLAKE2b digest, not the package bytes.
    crypto_sign_detached(s, nullptr, d.blake2b.data(), d.blake2b.size(), sk);
    sig_bytes.append(reinterpret_cast<char*>(s), 64);
    const std::string comment = "forged";
    // The second signature covers the 64 bytes of the first one followed by the comment text.
    // Signing it with the same secret key keeps the forgery consistent in itself.
    std::string global_msg(reinterpret_cast<char*>(s), 64);
    global_msg += comment;
    unsigned char g[64];
    crypto_sign_detached(g, nullptr, reinterpret_cast<const unsigned char*>(global_msg.data()), global_msg.size(), sk);
    forged = "untrusted comment: x\n" + base64(sig_bytes) + "\ntrusted comment: " + comment + "\n" +
             base64(std::string(reinterpret_cast<char*>(g), 64)) + "\n";
  }

  struct Case {
    const char* name;
    std::string signature;
  };
  const Case cases[] = {
      {"legacy", key_->sign(dir_ / "pkg", "test", /*legacy=*/true)},
      {"another key", other_key_->sign(dir_ / "pkg")},
      {"edited trusted comment", edited_comment},
      {"another secret key with the update key's id", forged},
  };
  for (const auto& c : cases) {
    Status s = check(c.signature);
    ASSERT_FALSE(s.ok()) << c.name;
    // Compared in full: a signature that can be read but does not verify gets the bare text, with
    // no reason appended.
    EXPECT_EQ(s.error().text, texts::kSignatureInvalid) << c.name;
  }

  // The same good signature over different bytes of the same size.
  std::string changed = package_;
  changed[12345] ^= 1;
  PackageAsset a = asset(good);
  // Without the new digest the package would already be refused as a digest mismatch and the
  // signature never reached.
  a.sha256 = sha256_hex(changed);
  EXPECT_EQ(check_package(changed, a, key_->public_key()).error().text, texts::kSignatureInvalid);
}

TEST_F(SignedPackage, SizeAndDigestAreCheckedBeforeTheSignature) {
  const std::string sig = key_->sign(dir_ / "pkg");
  // One byte short, with a matching digest, so only the size can be the reason.
  const std::string small = package_.substr(0, kMinPackageSize - 1);
  EXPECT_EQ(check_package(small, {"u", sha256_hex(small), base64(sig)}, key_->public_key()).error().text,
            texts::kTooSmall);
  // Exactly a million bytes go on to the digest.
  EXPECT_EQ(check_package(package_, {"u", "00", "not base64!"}, key_->public_key()).error().text,
            texts::kDigestMismatch);

  const std::string hex = sha256_hex(package_);
  std::string upper = hex;
  // The cast matters because toupper is undefined for negative values other than EOF.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  for (const std::string& form : {hex, upper, "sha256:" + hex, "sha256:sha256:" + hex, "  " + hex + "\n"}) {
    EXPECT_TRUE(check_package(package_, {"u", form, base64(sig)}, key_->public_key()).ok()) << form;
  }
  // Neither prefix variant normalises to the bare digest, and the last two are 63 and 65 digits
  // long.
  for (const std::string& form : {"SHA256:" + hex, "sha256: " + hex, hex.substr(1), hex + "0"}) {
    EXPECT_EQ(check_package(package_, {"u", form, base64(sig)}, key_->public_key()).error().text,
              texts::kDigestMismatch)
        << form;
  }
}

TEST_F(SignedPackage, SignatureTextsThatCannotBeReadSayWhichStepFailed) {
  const std::string sig = key_->sign(dir_ / "pkg");
  const std::string b64 = base64(sig);
  // "-" and "_" belong to the URL-safe base64 alphabet, which the strict decoder refuses.
  std::string dash = b64, underscore = b64;
  dash[10] = '-';
  underscore[11] = '_';
  // Base64 ends in "=" only when the length is no multiple of 3, so a line end is added if needed.
  std::string padded_source = sig;
  while (padded_source.size() % 3 == 0) padded_source += "\n";
  std::string unpadded = base64(padded_source);
  // If there were no padding to strip, the unpadded case would be valid base64 and test nothing.
  ASSERT_EQ(unpadded.back(), '=');
  while (unpadded.back() == '=') unpadded.pop_back();

  struct Case {
    std::string signature;
    std::string_view prefix;
  };
  // Each text passes the steps before the one it should fail: base64, then UTF-8, then the
  // four-line layout. For example, \xC3 needs a continuation byte and \x28 is none, while "AAAA"
  // decodes to just three bytes, too few for a signature.
  const Case cases[] = {
      {b64.substr(0, 20) + "\n" + b64.substr(20), texts::kSignatureBase64},
      {dash, texts::kSignatureBase64},
      {underscore, texts::kSignatureBase64},
      {unpadded, texts::kSignatureBase64},
      {"@@@@", texts::kSignatureBase64},
      {base64("\xC3\x28 not utf-8"), texts::kSignatureUtf8},
      {base64("just one line\n"), texts::kSignatureParse},
      {base64("untrusted comment: a\nAAAA\ntrusted comment: b\nAAAA\n"), texts::kSignatureParse},
      {base64("comment: a\n" + sig.substr(sig.find('\n') + 1)), texts::kSignatureParse},
      {base64(sig + "fifth line\n"), texts::kSignatureParse},
  };
  for (const auto& c : cases) {
    Status s = check_package(package_, {"u", sha256_hex(package_), c.signature}, key_->public_key());
    ASSERT_FALSE(s.ok()) << c.signature;
    EXPECT_TRUE(s.error().text.starts_with(c.prefix)) << c.signature << " -> " << s.error().text;
    EXPECT_GT(s.error().text.size(), c.prefix.size()) << "the reason follows the prefix";
  }

  // A key that cannot be read, whatever the signature.
  for (const char* bad_key : {"", "RWQ", "not a key at all but 56 characters long...............!"}) {
    Status s = check_package(package_, {"u", sha256_hex(package_), b64}, bad_key);
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(s.error().text.starts_with(texts::kPublicKey)) << s.error().text;
  }
}

TEST(Text, Base64AndUtf8Decoders) {
  EXPECT_EQ(*decode_base64_strict("aGk="), "hi");
  EXPECT_EQ(*decode_base64_strict(""), "");
  EXPECT_FALSE(decode_base64_strict("aGk").ok());
  // "k" is 100100 and "l" is 100101; the last two bits belong to no byte, so accepting both would
  // give "hi" two spellings.
  EXPECT_FALSE(decode_base64_strict("aGl=").ok());  // non-zero trailing bits
  EXPECT_FALSE(decode_base64_strict("a=Gk").ok());
  EXPECT_FALSE(decode_base64_strict("aG k=").ok());
  EXPECT_TRUE(check_utf8("plain 한국어 text"));
  // In order: an overlong form, a surrogate, a value above U+10FFFF, a cut-off sequence and a lone
  // continuation byte.
  for (const char* bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\x80"}) {
    EXPECT_FALSE(check_utf8(bad)) << bad;
  }
  EXPECT_EQ(trim_unicode(" \t\u2028x y\u3000\n"), "x y");
  // A byte that is not valid UTF-8 is kept as content, and the space after it is still trimmed.
  EXPECT_EQ(trim_unicode("\xFF "), "\xFF");
}

}  // namespace
}  // namespace ornave::updater
