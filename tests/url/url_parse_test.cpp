// The parser's own cases: what the client relies on, kept here so that a
// checkout without the shared URL test data still checks it.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/url/host.h"
#include "lib/url/url.h"

namespace ornave::url {
namespace {

// FNV-1a, to compare a long result with one computed elsewhere.
std::uint64_t fnv1a(std::string_view s) {
  std::uint64_t h = 0xcbf29ce484222325u;
  for (unsigned char c : s) h = (h ^ c) * 0x100000001b3u;
  return h;
}

struct Case {
  const char* input;
  const char* href;  // nullptr: failure
};

TEST(UrlParse, NormalisesOrRefuses) {
  const Case cases[] = {
      // scheme and host lower-cased, default port dropped, other port kept
      {"HTTPS://Docs.Example.COM:443/a", "https://docs.example.com/a"},
      {"https://EXAMPLE.com:8443/a b", "https://example.com:8443/a%20b"},
      {"https://example.com:65536/", nullptr},
      // user information: empty parts vanish, the rest is percent-encoded
      {"https://@example.com/", "https://example.com/"},
      {"https://:@example.com/", "https://example.com/"},
      {"https://u ser:p@ss@example.com/", "https://u%20ser:p%40ss@example.com/"},
      {"https://a@b:c:d@h/", "https://a%40b:c%3Ad@h/"},
      {"https://u@/", nullptr},
      {"https://h:1x/", nullptr},
      // other schemes: an opaque host kept as written, any port kept, no
      // path unless given, a backslash only a byte
      {"foo://u:p@H.x:80/a b?c'd#e f", "foo://u:p@H.x:80/a%20b?c'd#e%20f"},
      {"foo://h", "foo://h"},
      {"foo://h/a\\b/../c", "foo://h/c"},
      // IDNA, trailing dot kept, forbidden code points refused
      {"https://B\xC3\xBC"
       "cher.example./",
       "https://xn--bcher-kva.example./"},
      {"https://exa mple.com/", nullptr},
      {"https://exa%25mple.com/", nullptr},
      {"https://\xE2\x98\x83.example/", "https://xn--n3h.example/"},
      // IPv4 in its number forms, IPv6 compressed
      {"https://0x7f.1/", "https://127.0.0.1/"},
      {"https://2130706433/", "https://127.0.0.1/"},
      {"https://0177.0.0.01/", "https://127.0.0.1/"},
      {"https://256.0.0.1/", nullptr},
      {"https://[0:0:0:0:0:0:0:1]/", "https://[::1]/"},
      {"https://[1:0:0:2:0:0:0:3]/", "https://[1:0:0:2::3]/"},
      {"https://[::ffff:127.0.0.1]/", "https://[::ffff:7f00:1]/"},
      {"https://[1::2::3]/", nullptr},
      // dot segments, also percent-encoded ones
      {"https://h/a/./b/../c/%2e%2E/d", "https://h/a/d"},
      {"https://h/a/.%2e", "https://h/"},
      // a dot segment or backslash after plain segments, with what follows
      {"https://h:8080/a b/../c?q r#f g", "https://h:8080/c?q%20r#f%20g"},
      {"wss://h/a/b/./", "wss://h/a/b/"},
      {"https://h/a/..?x", "https://h/?x"},
      {"http://h/a\\b/%2E#f", "http://h/a/b/#f"},
      {"https://h/a/b\\..\\c", "https://h/a/c"},
      // query and fragment sets differ by scheme
      {"https://h/?a'b c#d`e f", "https://h/?a%27b%20c#d%60e%20f"},
      {"foo://h/?a'b", "foo://h/?a'b"},
      // non-special schemes: opaque hosts and paths
      {"mailto:Someone@Example.com", "mailto:Someone@Example.com"},
      {"foo://EXAMPLE.com/", "foo://EXAMPLE.com/"},
      {"foo://ex%41mple/", "foo://ex%41mple/"},
      // plain links and their near misses: ports, empty paths, backslashes,
      // encoded hosts, characters each part encodes
      {"HTTP://H:0080", "http://h/"},
      {"ws://h:80/a?b", "ws://h/a?b"},
      {"https://h:/a", "https://h/a"},
      {"https://h:8x/", nullptr},
      {"https://h?q", "https://h/?q"},
      {"https://h#f", "https://h/#f"},
      {"https:\\\\h\\a\\b", "https://h/a/b"},
      {"https://h/a\\b", "https://h/a/b"},
      {"https://%41.com/", "https://a.com/"},
      {"https://h/a{b}\"c`d?e\"f#g<h>#i", "https://h/a%7Bb%7D%22c%60d?e%22f#g%3Ch%3E#i"},
      {"https://h/\x7F\xC3\xA9?\xC3\xA9#\xC3\xA9", "https://h/%7F%C3%A9?%C3%A9#%C3%A9"},
      {"https://h//a", "https://h//a"},
      {"https://h/a/..", "https://h/"},
      {"https://h.example.9/", nullptr},
      {"https:h/a", "https://h/a"},
      {"file://h/C|/a", "file://h/C:/a"},
      // no scheme, no host
      {"example.com/path", nullptr},
      {"https:///", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto u = parse(c.input);
    if (!c.href) {
      EXPECT_FALSE(u.has_value()) << c.input << " parsed as " << u->href();
    } else if (!u) {
      ADD_FAILURE() << c.input << " failed";
    } else {
      EXPECT_EQ(u->href(), c.href) << c.input;
    }
  }
}

TEST(UrlParse, ComponentsAsTheUrlObjectGivesThem) {
  auto u = parse("  HTTPS://user:pw@Example.com:8080/p/a?q=1#frag\n");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->protocol(), "https:");
  EXPECT_EQ(u->username, "user");
  EXPECT_EQ(u->password, "pw");
  EXPECT_TRUE(u->has_credentials());
  EXPECT_EQ(u->host_and_port(), "example.com:8080");
  EXPECT_EQ(u->host_name(), "example.com");
  EXPECT_EQ(u->port_string(), "8080");
  EXPECT_EQ(u->pathname(), "/p/a");
  EXPECT_EQ(u->search(), "?q=1");
  EXPECT_EQ(u->hash(), "#frag");
  ASSERT_TRUE(u->host);
  EXPECT_EQ(u->host->kind, HostKind::Domain);

  auto bare = parse("https://example.com?#");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->href(), "https://example.com/?#");
  EXPECT_EQ(bare->search(), "");  // an empty query and fragment read as ""
  EXPECT_EQ(bare->hash(), "");

  auto opaque = parse("mailto:a@b");
  ASSERT_TRUE(opaque);
  EXPECT_FALSE(opaque->host);
  EXPECT_TRUE(opaque->opaque_path);
  EXPECT_EQ(opaque->pathname(), "a@b");
}

TEST(UrlParse, HostKinds) {
  EXPECT_EQ(parse("https://1.2.3.4/")->host->kind, HostKind::Ipv4);
  EXPECT_EQ(parse("https://[::1]/")->host->kind, HostKind::Ipv6);
  EXPECT_EQ(parse("foo://h/")->host->kind, HostKind::Opaque);
  EXPECT_EQ(parse("file:///x")->host->kind, HostKind::Empty);
  EXPECT_EQ(default_port("wss"), 443);
  EXPECT_EQ(default_port("file"), std::nullopt);
  EXPECT_EQ(default_port("foo"), std::nullopt);
}

// Bytes that are not UTF-8 count as U+FFFD, as a browser's string conversion
// makes them: in a path they are encoded, in a host they are refused.
TEST(UrlParse, IllFormedUtf8) {
  auto u = parse(
      "https://h/\xF0\x9F"
      "a\xC3");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->pathname(), "/%EF%BF%BDa%EF%BF%BD");
  EXPECT_FALSE(parse("https://h\xFF.com/"));
}

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// The URL Standard turns VerifyDnsLength off, so a label has no length limit;
// ICU's Punycode encoder stops at 1,000 code points. Longer labels must come
// out as any other (expected values from an independent Punycode encoder) and
// still be held to the same rules.
TEST(UrlParse, LabelsLongerThanAThousandCodePoints) {
  const std::string u_umlaut = repeat("\xC3\xBC", 1001);  // ü
  const std::string yeh = repeat("\xD9\x8A", 1001);       // ي, right-to-left
  const std::string as = std::string(1000, 'a');
  const struct {
    std::string input;
    std::optional<std::string> host;
  } cases[] = {
      {u_umlaut + ".example", "xn--tda" + as + ".example"},
      {"A" + u_umlaut, "xn--a-eha" + as},  // mapped to lower case first
      {"1." + yeh, "1.xn--mhb" + as},      // only the right-to-left label is held to the bidi rule
      {"xn--tda" + as, "xn--tda" + as},    // the same label given in Punycode
      {"XN--TDA" + as, "xn--tda" + as},
      {repeat("\xD7\x90", 1000) + "a", std::nullopt},  // a left-to-right letter in a right-to-left label
      {u_umlaut + "\xE2\x80\x8D", std::nullopt},       // a joiner with nothing to join
      {u_umlaut + "\xE2\x80\xA8", std::nullopt},       // a code point UTS #46 disallows
  };
  for (const auto& c : cases) {
    auto u = parse("https://" + c.input + "/");
    if (!c.host) {
      EXPECT_FALSE(u) << c.input.substr(0, 40);
      continue;
    }
    ASSERT_TRUE(u) << c.input.substr(0, 40);
    EXPECT_EQ(u->host_name(), *c.host);
  }

  // Many different code points: 가, 각, 갂, … (1,500 consecutive syllables).
  std::string hangul;
  for (char32_t cp = 0xAC00; cp < 0xAC00 + 1500; ++cp) {
    hangul += static_cast<char>(0xE0 | (cp >> 12));
    hangul += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    hangul += static_cast<char>(0x80 | (cp & 0x3F));
  }
  auto u = parse("https://" + hangul + ".example/");
  ASSERT_TRUE(u);
  EXPECT_TRUE(u->host_name().starts_with("xn--"));
  EXPECT_EQ(u->host_name().size(), 3631u);
  EXPECT_EQ(fnv1a(u->host_name()), 0x2ae90781f1300c59u);
}

// The IDNA step is shared state (one ICU instance); the sign-ins parse from
// their tasks while the UI thread parses links.
TEST(UrlParse, ParsesFromManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::vector<int> ok(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &ok] {
      for (int i = 0; i < 200; ++i) {
        auto u = parse(
            "https://B\xC3\xBC"
            "cher.example/" +
            std::to_string(i));
        ok[static_cast<std::size_t>(t)] += u && u->host_name() == "xn--bcher-kva.example";
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int n : ok) EXPECT_EQ(n, 200);
}

}  // namespace
}  // namespace ornave::url
