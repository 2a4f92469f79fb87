/*
 * Builds the page the browser shows once its redirect has been taken. The first entry of
 * Accept-Language selects one row of texts, and the page is joined from that row and fixed pieces.
 * Nothing from the header itself is copied into the page. Style, word mark and icon are all
 * inline, because the listener serves one page and then closes its port.
 */
#include "auth/signed_in_page.h"
#include "lib/ascii.h"

#include <array>

namespace ornave::auth {
namespace {

struct Texts {
  std::string_view code, title, message;
};

// English must stay last, at index 3, where signed_in_page starts its search. A new language needs
// a row here and its code in page_language. The texts go into the HTML unescaped, so they must
// hold no markup characters.
constexpr std::array<Texts, 4> kTexts = {{
    {"ko", "로그인 완료", "이 창을 닫고 ORNAVE로 돌아가세요."},
    {"ja", "ログイン完了", "このウィンドウを閉じて ORNAVE に戻ってください。"},
    {"zh", "登录成功", "您可以关闭此窗口，返回 ORNAVE。"},
    {"en", "Signed in", "You can close this window and return to ORNAVE."},
}};

// The word mark: six letters in a 2453 x 220 box, one path per line.
constexpr std::string_view kLetterO = "M0 0H350V220H0ZM62 58V162H288V58Z";
constexpr std::array<std::string_view, 6> kLetters = {
    kLetterO,
    "M420 0H730Q780 0 780 50V95Q780 140 730 140H690L780 220H700L615 140H482V220H420ZM482 56V86H718V56Z",
    "M850 0H910L1130 132V0H1192V220H1132L912 88V220H850Z",
    "M1262 220L1397 0H1473L1608 220H1538L1513 176H1357L1332 220ZM1390 120H1480L1435 42Z",
    "M1680 0H1750L1855 158L1960 0H2030L1892 220H1818Z",
    "M2103 0H2453V56H2165V82H2423V138H2165V164H2453V220H2103Z",
};

// The size is part of the type: with fewer rules than 9 the rest would be empty lines, and more
// would not compile. `main` names the keyframes `f` of the last rule.
constexpr std::array<std::string_view, 9> kStyle = {
    "*{margin:0;padding:0;box-sizing:border-box}",
    "html,body{height:100%}",
    "body{background:#0915FF;color:#fff;font-family:'SUIT','SUIT Variable','Apple SD Gothic Neo','Pretendard',-apple-system,BlinkMacSystemFont,'Segoe UI',Roboto,sans-serif;display:flex;align-items:center;justify-content:center;-webkit-font-smoothing:antialiased}",
    "main{text-align:center;padding:40px;animation:f .4s ease both}",
    ".mark{margin-bottom:28px}",
    ".row{display:inline-flex;align-items:center;gap:9px;margin-bottom:10px}",
    "h1{font-size:24px;font-weight:700;letter-spacing:-.02em}",
    "p{font-size:15px;line-height:1.5;color:rgba(255,255,255,.72);margin-top:8px}",
    "@keyframes f{from{opacity:0;transform:translateY(8px)}to{opacity:1;transform:none}}",
};

// Matches the UTF-8 bytes of one space character at `i` and puts its byte count in `len`, which
// means something only when the result is true.
bool is_unicode_space(std::string_view s, std::size_t i, std::size_t& len) {
  // Bytes past the end read as 0, so a cut-off sequence matches nothing. The cast keeps bytes from
  // 0x80 up positive where char is signed.
  auto b = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  unsigned c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return (len = 1), true;
  if (c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return (len = 2), true;
  if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return (len = 3), true;  // U+1680
  if (c == 0xE2 && b(1) == 0x80 && (b(2) <= 0x8A || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF)) {
    // The lower bound is tested here: a cut-off E2 80 reads its third byte as 0, passes the `<=
    // 0x8A` test above and is refused by this one.
    return (len = 3), b(2) >= 0x80;  // U+2000..200A, 2028, 2029, 202F
  }
  if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return (len = 3), true;  // U+205F
  if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return (len = 3), true;  // U+3000
  return false;
}

std::string_view trim_unicode(std::string_view s) {
  std::size_t len = 0;
  while (!s.empty() && is_unicode_space(s, 0, len)) s.remove_prefix(len);
  // From the back: try the possible lengths of a trailing space character.
  for (bool cut = true; cut && !s.empty();) {
    cut = false;
    for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
      // `len == n` makes sure the space reaches the very end. In "x y", n = 2 finds a space of
      // length 1, and cutting 2 bytes would take the "y" too.
      if (is_unicode_space(s, s.size() - n, len) && len == n) {
        s.remove_suffix(n);
        cut = true;
        break;
      }
    }
  }
  return s;
}

}  // namespace

// Goes by position and ignores q-values: "ko-KR,en;q=0.9" gives "ko", and "en-US,ko;q=0.9" gives
// "en". An empty header gives "en" as well. The result views a literal, so it outlives `value`.
std::string_view page_language(std::string_view value) {
  std::string_view first = trim_unicode(value.substr(0, value.find(',')));
  const std::string lower = ascii::lowered(first.substr(0, 2));
  for (std::string_view code : {"ko", "ja", "zh"}) {
    if (lower == code) return code;
  }
  return "en";
}

std::string signed_in_page(std::string_view accept_language) {
  std::string_view code = page_language(accept_language);
  const Texts* t = &kTexts[3];
  for (const Texts& x : kTexts) {
    if (x.code == code) t = &x;
  }
  std::string page;
  page.reserve(4096);
  page += "<!DOCTYPE html><html lang=\"";
  page += t->code;
  page +=
      "\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width,initial-scale=1\"><title>";
  page += t->title;
  // Inside this data URL "#" is written %23, since a bare one would start the fragment and cut the
  // icon short. The SVG uses single quotes because double quotes delimit the href.
  page +=
      " · ORNAVE</title><link rel=\"icon\" href=\"data:image/svg+xml,<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 820 820'>"
      "<rect width='820' height='820' fill='%230915FF'/><g transform='translate(38,190) scale(2)'><path fill-rule='evenodd' d='";
  page += kLetterO;
  page += "' fill='white'/></g></svg>\"><style>\n";
  for (std::string_view rule : kStyle) {
    page += rule;
    page += '\n';
  }
  page +=
      "</style></head><body><main><div class=\"mark\"><svg width=\"188\" height=\"17\" viewBox=\"0 0 2453 220\" fill=\"none\" "
      "aria-hidden=\"true\" xmlns=\"http://www.w3.org/2000/svg\">\n";
  for (std::string_view d : kLetters) {
    page += "<path fill-rule=\"evenodd\" d=\"";
    page += d;
    page += "\" fill=\"white\"/>\n";
  }
  page +=
      "</svg></div><div class=\"row\"><svg width=\"22\" height=\"22\" viewBox=\"0 0 24 24\" fill=\"none\" aria-hidden=\"true\">"
      "<circle cx=\"12\" cy=\"12\" r=\"11\" fill=\"#fff\"/><path d=\"M7 12.5l3.2 3.2L17 9\" stroke=\"#0915FF\" stroke-width=\"2.4\" "
      "stroke-linecap=\"round\" stroke-linejoin=\"round\"/></svg><h1>";
  page += t->title;
  page += "</h1></div><p>";
  page += t->message;
  page += "</p></main></body></html>";
  return page;
}

}  // namespace ornave::auth
