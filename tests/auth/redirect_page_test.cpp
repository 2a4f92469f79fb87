// Reading the browser's redirect, the PKCE values, and the "Signed in" page.
#include <gtest/gtest.h>

#include <set>

#include "auth/pkce.h"
#include "auth/redirect_query.h"
#include "auth/sign_in.h"
#include "auth/signed_in_page.h"

namespace ornave::auth {
namespace {

TEST(Pkce, ChallengeMatchesTheRfc7636Example) {
  // A known pair checks the hash itself; the length and alphabet checks in the next test would
  // also pass for a wrong digest.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, RandomStringsUseTheUnreservedAlphabet) {
  // These are the 66 characters a PKCE verifier may use: 62 letters and digits and four marks.
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
  std::set<char> seen;
  for (int i = 0; i < 200; ++i) {
    std::string v = random_pkce_string(64);
    ASSERT_EQ(v.size(), 64u);
    for (char c : v) {
      ASSERT_NE(alphabet.find(c), std::string::npos) << c;
      seen.insert(c);
    }
    std::string challenge = pkce_challenge(v);
    // A SHA-256 digest has 256 bits; at 6 bits a character that takes 43 characters, without "="
    // padding.
    EXPECT_EQ(challenge.size(), 43u);
    // The challenge is base64url, so its alphabet is narrower than the verifier's: "." and "~"
    // must not appear.
    EXPECT_EQ(challenge.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
  }
  EXPECT_EQ(random_pkce_string(24).size(), 24u);
  // With even draws each symbol turns up about 194 times, so one that is missing points to the
  // generator and not to chance.
  EXPECT_EQ(seen.size(), alphabet.size());  // 12,800 draws reach all 66 symbols
}

TEST(AuthorizationUrl, EncodesRedirectAndScopeOnly) {
  // The whole address is compared, so the parameter order is fixed too. Spaces in the scope become
  // %20, not "+", while the state and challenge go in unescaped and so must already be URL-safe.
  EXPECT_EQ(authorization_url("https://accounts.example/auth", "cid.apps", "http://127.0.0.1:51234", "st-ate_~",
                              "chal-lenge"),
            "https://accounts.example/auth?client_id=cid.apps&redirect_uri=http%3A%2F%2F127.0.0.1%3A51234"
            "&response_type=code&scope=openid%20email%20profile&state=st-ate_~&code_challenge=chal-lenge"
            "&code_challenge_method=S256&access_type=online&prompt=select_account");
}

TEST(RequestQuery, OnlyTheFirstQuestionMarkPiece) {
  EXPECT_EQ(request_query("/?state=a&code=b"), "state=a&code=b");
  // The address splits into "/cb", "state=a" and "code=b", and just the second piece counts, so
  // this redirect carries no code.
  EXPECT_EQ(request_query("/cb?state=a?code=b"), "state=a");
  EXPECT_EQ(request_query("/no-query"), "");
  EXPECT_EQ(request_query("?x=1"), "x=1");
}

TEST(QueryParam, DecodingAndPairRules) {
  // `want` tells a missing parameter (nullopt) from one present with an empty value ("").
  struct Case {
    std::string query, name;
    std::optional<std::string> want;
  };
  // The rules combine: in "state&state=b&state=c" the bare "state" is skipped, so b is the first
  // real pair and wins over c. Decoding is all or nothing for bad UTF-8: %FF alone comes back as
  // written, while %C3%A9 becomes the two bytes of one character.
  const Case cases[] = {
      {"code=4%2F0A+b", "code", "4/0A+b"},  // %2F decodes, "+" stays
      {"code=", "code", ""},                // empty value
      {"code&code=x", "code", "x"},         // a pair without "=" is skipped
      {"state=a&state=b", "state", "a"},    // the first decides
      {"state&state=b&state=c", "state", "b"},
      {"x=%FF", "x", "%FF"},  // not UTF-8 once decoded: undecoded
      {"x=%C3%A9", "x", "\xC3\xA9"},
      {"x=%", "x", "%"},  // stray percent signs stay
      {"x=%4", "x", "%4"},
      {"x=%zz1", "x", "%zz1"},
      {"x=a=b", "x", "a=b"},           // further "=" belong to the value
      {"X=1", "x", std::nullopt},      // keys are case-sensitive
      {"a%3D=1", "a=", std::nullopt},  // keys are not decoded
      {"&&x=1&", "x", "1"},
      {"", "x", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(query_param(c.query, c.name), c.want) << c.query;
  }
  // The raw form keeps the escape, so "%2B" and "+" stay distinct; decoding would give "ab+c+d"
  // and lose the difference.
  EXPECT_EQ(raw_query_param("ott=ab%2Bc+d", "ott"), "ab%2Bc+d");
}

TEST(AcceptLanguage, HeaderNameInAnyCase) {
  EXPECT_TRUE(is_accept_language("Accept-Language"));
  EXPECT_TRUE(is_accept_language("ACCEPT-LANGUAGE"));
  EXPECT_FALSE(is_accept_language("Accept-Languages"));
  EXPECT_FALSE(is_accept_language("Accept_Language"));
  // With the header present twice, the first one decides, whatever its case.
  EXPECT_EQ(accept_language({{"Host", "x"}, {"accept-LANGUAGE", "ja"}, {"Accept-Language", "ko"}}), "ja");
  // A missing header gives an empty string, which page_language() maps to "en" in the next test.
  EXPECT_EQ(accept_language({{"Host", "x"}}), "");
}

TEST(SignedInPage, LanguageFromTheFirstEntry) {
  struct Case {
    std::string header, lang;
  };
  // Just the first entry is considered: "fr-FR,ko;q=0.9" gives English although Korean is listed
  // second. Its first two letters decide after leading white space, so "kok" counts as "ko", while
  // a lone "k" falls back to English.
  const Case cases[] = {
      {"KO-kr", "ko"},
      {"  ja ;q=0.8", "ja"},
      {"zh-TW", "zh"},
      {"zh-Hant", "zh"},
      {"kok", "ko"},
      {"en-US,ko", "en"},
      {"k", "en"},
      {"", "en"},
      {"fr-FR,ko;q=0.9", "en"},
      {"\xE3\x80\x80ja", "ja"},  // an ideographic space is white space too
      {"\xC2\xA0zh-CN", "zh"},
  };
  for (const Case& c : cases) EXPECT_EQ(page_language(c.header), c.lang) << c.header;
}

TEST(SignedInPage, TitleTwiceAndMessageInEachLanguage) {
  struct Case {
    std::string header, lang, title, message;
  };
  const Case cases[] = {
      {"ko", "ko", "로그인 완료", "이 창을 닫고 ORNAVE로 돌아가세요."},
      {"ja", "ja", "ログイン完了", "このウィンドウを閉じて ORNAVE に戻ってください。"},
      {"zh", "zh", "登录成功", "您可以关闭此窗口，返回 ORNAVE。"},
      {"en", "en", "Signed in", "You can close this window and return to ORNAVE."},
  };
  for (const Case& c : cases) {
    std::string page = signed_in_page(c.header);
    // Matching from the first byte keeps the charset declaration ahead of the title, whose text is
    // not ASCII in three of the languages.
    EXPECT_TRUE(page.starts_with("<!DOCTYPE html><html lang=\"" + c.lang + "\"><head><meta charset=\"utf-8\">"))
        << c.lang;
    EXPECT_NE(page.find("<title>" + c.title + " · ORNAVE</title>"), std::string::npos) << c.lang;
    EXPECT_NE(page.find("<h1>" + c.title + "</h1>"), std::string::npos) << c.lang;
    // Running the match on to the closing tags checks that the message is the last thing in the
    // page's main element.
    EXPECT_NE(page.find("<p>" + c.message + "</p></main></body></html>"), std::string::npos) << c.lang;
  }
  // The styling and drawings are checked on the English page alone.
  std::string page = signed_in_page("en");
  EXPECT_NE(page.find("<style>\n*{margin:0;padding:0;box-sizing:border-box}\nhtml,body{height:100%}\n"),
            std::string::npos);
  EXPECT_NE(page.find("@keyframes f{from{opacity:0;transform:translateY(8px)}to{opacity:1;transform:none}}\n</style>"),
            std::string::npos);
  // Inside a data: address a bare "#" would start a fragment and cut the image short, so the
  // colour is written %23. The single quotes keep the double-quoted href from ending early.
  EXPECT_NE(
      page.find(
          "href=\"data:image/svg+xml,<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 820 820'><rect width='820' "
          "height='820' fill='%230915FF'/><g transform='translate(38,190) scale(2)'>"),
      std::string::npos);
  EXPECT_NE(page.find("<svg width=\"188\" height=\"17\" viewBox=\"0 0 2453 220\""), std::string::npos);
  // This drawing is inline markup, not an address, so its "#" stays plain.
  EXPECT_NE(page.find("<path d=\"M7 12.5l3.2 3.2L17 9\" stroke=\"#0915FF\""), std::string::npos);
  // Line breaks only in the style element (10) and the word mark (7).
  EXPECT_EQ(std::count(page.begin(), page.end(), '\n'), 17);
}

}  // namespace
}  // namespace ornave::auth
