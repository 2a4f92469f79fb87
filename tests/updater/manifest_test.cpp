/*
 * Pins down how the text of an update manifest becomes an UpdateManifest, which package a platform
 * takes from it, and how the request address is built. Accepted and refused documents are tables
 * fed to read_update_manifest. The package test fills its manifest by hand, so it does not depend
 * on the parser.
 */
#include "updater/manifest.h"

#include <gtest/gtest.h>

namespace ornave::updater {
namespace {

using namespace std::string_view_literals;

TEST(ReadUpdateManifest, AcceptedDocuments) {
  struct Case {
    const char* body;
    // Whole structs are compared, so a field that is set unexpectedly fails a case just as a
    // missing one does.
    UpdateManifest expected;
  };
  // A document may be an object or an array. The array holds seven values in the order version,
  // url, sha256, signature, mac, macSha256, macSignature, so the Linux fields can come only from
  // an object. The three trailing {} in the positional values are those Linux fields, left absent.
  const Case cases[] = {
      {R"({"version":"0.1.80"})", {.version = "0.1.80"}},
      {" \n{\"version\" : \"v1\"}\t\r\n ", {.version = "v1"}},
      {R"({"version":"1","url":"u","sha256":"s","signature":"g","mac":"m","macSha256":"ms","macSignature":"mg"})",
       {"1", "u", "s", "g", "m", "ms", "mg", {}, {}, {}}},
      // unknown keys are skipped whatever they hold, nested included
      {R"({"notes":{"a":[1,{"b":null}],"c":"d"},"version":"2","x":[["y"]],"z":3.5})", {.version = "2"}},
      // null leaves an optional field absent; an empty text is present
      {R"({"version":"3","url":null,"sha256":"","signature":null})", {.version = "3", .sha256 = ""}},
      {R"({"version":"4","linux":"l","linuxSha256":"ls","linuxSignature":"lg"})",
       {.version = "4", .linux_url = "l", .linuxSha256 = "ls", .linuxSignature = "lg"}},
      // keys are matched exactly and case-sensitively
      {R"({"version":"5","URL":"x","Version":7})", {.version = "5"}},
      {R"(["1","u","s","g","m","ms","mg"])", {"1", "u", "s", "g", "m", "ms", "mg", {}, {}, {}}},
      {R"(["1",null,"s",null,null,null,"mg"])", {.version = "1", .sha256 = "s", .macSignature = "mg"}},
  };
  for (const auto& c : cases) {
    auto m = read_update_manifest(c.body);
    // Checked before *m is read. A failure ends the test, so the remaining cases do not run.
    ASSERT_TRUE(m.ok()) << c.body << ": " << m.error().text;
    EXPECT_EQ(*m, c.expected) << c.body;
  }
}

TEST(ReadUpdateManifest, RefusedDocuments) {
  struct Case {
    // A view with a length, not a C string: the cases with a NUL byte use sv literals, and a plain
    // pointer would lose everything from that byte on.
    std::string_view body;
    const char* error_contains;
  };
  // A repeated key is refused even if both values agree or the second is null. Null is refused for
  // version though optional fields accept it, and an array must have exactly seven elements: 0, 6
  // and 8 all fail.
  const Case cases[] = {
      {R"({"version":"1","url":"a","url":"b"})", "duplicate field `url`"},
      {R"({"version":"1","version":"1"})", "duplicate field `version`"},
      {R"({"version":"1","linux":"a","linux":null})", "duplicate field `linux`"},
      {R"({})", "missing field `version`"},
      {R"({"url":"u"})", "missing field `version`"},
      {R"({"version":1})", "invalid type: integer `1`, expected a string"},
      {R"({"version":null})", "invalid type: null, expected a string"},
      {R"({"version":"1","url":5})", "expected a string"},
      {R"({"version":"1","sha256":true})", "expected a string"},
      {R"({"version":"1","signature":{"a":1}})", "invalid type: map, expected a string"},
      {R"({"version":"1","mac":["x"]})", "invalid type: sequence, expected a string"},
      {R"(["1","u","s","g","m","ms"])", "invalid length 6, expected struct UpdateManifest with 7 elements"},
      {R"([])", "invalid length 0, expected struct UpdateManifest with 7 elements"},
      {R"(["1","u","s","g","m","ms","mg","extra"])", "expected struct UpdateManifest with 7 elements"},
      {R"(["1","u","s","g","m","ms","mg",{}])", "expected struct UpdateManifest with 7 elements"},
      {R"([null,"u","s","g","m","ms","mg"])", "invalid type: null, expected a string"},
      {R"(["1",2,"s","g","m","ms","mg"])", "expected a string"},
      {R"("1.0")", "invalid type: string \"1.0\", expected struct UpdateManifest"},
      {R"(42)", "expected struct UpdateManifest"},
      {R"(true)", "expected struct UpdateManifest"},
      {R"(null)", "invalid type: null, expected struct UpdateManifest"},
      {R"({"version":"1"} {"version":"2"})", "parse error"},
      {R"({"version":"1"}x)", "parse error"},
      {"", "parse error"},
      {"<html><body>Not found</body></html>", "parse error"},
      {"\xEF\xBB\xBF{\"version\":\"1\"}", "byte-order mark"},
      // The reader would stop at a NUL byte as at the text's end.
      {"{\"version\":\"1\"}\0{\"junk\""sv, "NUL byte"},
      {"{\"version\":\"1\"}\0"sv, "NUL byte"},
      {"{\"version\":\"1\0\"}"sv, "NUL byte"},
      {"{\"version\":\"\xFF\"}", "parse error"},
  };
  for (const auto& c : cases) {
    auto m = read_update_manifest(c.body);
    ASSERT_FALSE(m.ok()) << c.body;
    EXPECT_NE(m.error().text.find(c.error_contains), std::string::npos) << c.body << " -> " << m.error().text;
    // The JSON library's own exception tag must not leak into the message.
    EXPECT_EQ(m.error().text.find("[json.exception"), std::string::npos) << m.error().text;
  }
}

TEST(PackageAssets, TakeAllThreeTextsOfOnePlatformOrNothing) {
  UpdateManifest m{.version = "1",
                   .url = "w",
                   .sha256 = "ws",
                   .signature = "wg",
                   .mac = "m",
                   .macSha256 = "ms",
                   .macSignature = "mg"};
  EXPECT_EQ(windows_asset(m), (PackageAsset{"w", "ws", "wg"}));
  // Absent although the Windows and mac entries are complete, because no Linux field is set yet.
  EXPECT_EQ(linux_asset(m), std::nullopt);
  // The Linux build never falls back to the Windows or mac package.
  EXPECT_EQ(platform_asset(m), std::nullopt);

  m.linux_url.emplace("l");
  m.linuxSha256.emplace("ls");
  // Address and digest without a signature give no package at all, not a partial one.
  EXPECT_EQ(linux_asset(m), std::nullopt);
  // emplace() without an argument stores an empty text, which counts as present. Presence decides,
  // not content, so the asset is now complete with "" as its signature.
  m.linuxSignature.emplace();
  EXPECT_EQ(platform_asset(m), (PackageAsset{"l", "ls", ""}));

  // Dropping one of the three Windows texts is enough to lose the package, while three empty texts
  // below still make one.
  m.signature.reset();
  EXPECT_EQ(windows_asset(m), std::nullopt);
  EXPECT_EQ(windows_asset(UpdateManifest{.version = "1", .url = "", .sha256 = "", .signature = ""}),
            (PackageAsset{"", "", ""}));
}

// The separator is "?" for an address without a query and "&" once it contains a "?".
TEST(ManifestRequestUrl, AppendsTheMillisecondsWithTheRightSeparator) {
  EXPECT_EQ(manifest_request_url("https://h/desktop/portable-latest.json", 1700000000123),
            "https://h/desktop/portable-latest.json?t=1700000000123");
  EXPECT_EQ(manifest_request_url("https://h/m.json?channel=beta", 5), "https://h/m.json?channel=beta&t=5");
  // A bare "?" at the end already counts as a query, hence "?&t=0".
  EXPECT_EQ(manifest_request_url("https://h/m.json?", 0), "https://h/m.json?&t=0");
}

}  // namespace
}  // namespace ornave::updater
