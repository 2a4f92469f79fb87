// IDNA through ICU's UTS #46 implementation, which has the switches that the
// URL Standard sets. (libidn2 was the first choice, but it applies IDNA2008
// on top of the UTS #46 mapping: it refuses symbols that UTS #46 keeps valid,
// such as U+2603, and always enforces the hyphen and length rules.)
#include "lib/url/idna.h"

#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "lib/url/encode_sets.h"

namespace ornave::url {
namespace {

// Errors of rules that the URL Standard turns off (CheckHyphens and
// VerifyDnsLength are false).
constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                   UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                   UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

const UIDNA* uts46() {
  // Immutable once opened, so one instance serves every thread.
  static const std::unique_ptr<UIDNA, decltype(&uidna_close)> instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &status);
    return std::unique_ptr<UIDNA, decltype(&uidna_close)>(U_SUCCESS(status) ? idna : nullptr, &uidna_close);
  }();
  return instance.get();
}

struct Converted {
  std::string ascii;
  std::uint32_t errors = 0;
};

using IcuConvert = int32_t (*)(const UIDNA*, const char*, int32_t, char*, int32_t, UIDNAInfo*, UErrorCode*);

// One of ICU's name conversions; nullopt when ICU itself fails (its status,
// not a rule of UTS #46, which lands in `errors`).
std::optional<Converted> icu_convert(IcuConvert convert, std::string_view name, UErrorCode& status) {
  const UIDNA* idna = uts46();
  if (!idna) return std::nullopt;
  Converted out;
  out.ascii.resize(name.size() * 2 + 16);
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t n = convert(idna, name.data(), static_cast<int32_t>(name.size()), out.ascii.data(),
                        static_cast<int32_t>(out.ascii.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.ascii.resize(static_cast<std::size_t>(n));
      continue;
    }
    if (U_FAILURE(status)) return std::nullopt;
    out.ascii.resize(static_cast<std::size_t>(n));
    out.errors = info.errors & ~kIgnored;
    return out;
  }
  return std::nullopt;
}

std::optional<std::vector<char32_t>> code_points(std::string_view label) {
  std::vector<char32_t> cps;
  for (int32_t i = 0; i < static_cast<int32_t>(label.size());) {
    UChar32 c;
    U8_NEXT(label.data(), i, static_cast<int32_t>(label.size()), c);
    if (c < 0) return std::nullopt;
    cps.push_back(static_cast<char32_t>(c));
  }
  return cps;
}

// CheckJoiners (the CONTEXTJ rules of RFC 5892, appendix A.1 and A.2), which
// ICU applies in ToASCII only.
bool joiners_valid(const std::vector<char32_t>& cps) {
  constexpr UChar32 kVirama = 9;
  auto joining = [](char32_t c) { return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_JOINING_TYPE); };
  for (std::size_t i = 0; i < cps.size(); ++i) {
    if (cps[i] != 0x200C && cps[i] != 0x200D) continue;
    if (i > 0 && u_getCombiningClass(static_cast<UChar32>(cps[i - 1])) == kVirama) continue;
    if (cps[i] == 0x200D) return false;
    // (L|D) T* ZWNJ T* (R|D)
    std::size_t before = i;
    while (before > 0 && joining(cps[before - 1]) == U_JT_TRANSPARENT) --before;
    std::size_t after = i + 1;
    while (after < cps.size() && joining(cps[after]) == U_JT_TRANSPARENT) ++after;
    const bool left = before > 0 &&
                      (joining(cps[before - 1]) == U_JT_LEFT_JOINING || joining(cps[before - 1]) == U_JT_DUAL_JOINING);
    const bool right = after < cps.size() &&
                       (joining(cps[after]) == U_JT_RIGHT_JOINING || joining(cps[after]) == U_JT_DUAL_JOINING);
    if (!left || !right) return false;
  }
  return true;
}

// RFC 3492 Punycode of one label, without the "xn--" prefix.
std::string punycode(const std::vector<char32_t>& cps) {
  constexpr std::uint64_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700;
  auto digit = [](std::uint64_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); };
  auto adapt = [&](std::uint64_t delta, std::uint64_t points, bool first) {
    delta = first ? delta / kDamp : delta / 2;
    delta += delta / points;
    std::uint64_t k = 0;
    while (delta > ((kBase - kTMin) * kTMax) / 2) {
      delta /= kBase - kTMin;
      k += kBase;
    }
    return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
  };

  std::string out;
  for (char32_t c : cps) {
    if (c < 0x80) out += static_cast<char>(c);
  }
  const std::uint64_t basic = out.size();
  std::uint64_t handled = basic;
  if (basic > 0) out += '-';
  std::uint64_t n = 0x80, delta = 0, bias = 72;
  while (handled < cps.size()) {
    std::uint64_t m = std::numeric_limits<std::uint64_t>::max();
    for (char32_t c : cps) {
      if (c >= n && c < m) m = c;
    }
    // Cannot overflow: 64 bits hold (code point range) x (any label length).
    delta += (m - n) * (handled + 1);
    n = m;
    for (char32_t c : cps) {
      if (c < n) ++delta;
      if (c != n) continue;
      std::uint64_t q = delta;
      for (std::uint64_t k = kBase;; k += kBase) {
        const std::uint64_t t = k <= bias ? kTMin : std::min(k - bias, kTMax);
        if (q < t) break;
        out += digit(t + (q - t) % (kBase - t));
        q = (q - t) / (kBase - t);
      }
      out += digit(q);
      bias = adapt(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    ++delta;
    ++n;
  }
  return out;
}

// ICU's Punycode encoder refuses labels of more than 1,000 code points
// (U_INPUT_TOO_LONG_ERROR), a limit the URL Standard does not have. For such
// names ICU still does the mapping and the checks through ToUnicode; the
// joiner rules and the encoding are done here.
std::optional<Converted> to_ascii_past_icu_limit(std::string_view name) {
  UErrorCode status = U_ZERO_ERROR;
  auto mapped = icu_convert(uidna_nameToUnicodeUTF8, name, status);
  if (!mapped) return std::nullopt;
  Converted out;
  out.errors = mapped->errors;
  std::string_view rest = mapped->ascii;
  for (;;) {
    const auto dot = rest.find('.');
    const std::string_view label = rest.substr(0, dot);
    if (std::any_of(label.begin(), label.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
      auto cps = code_points(label);
      if (!cps) return std::nullopt;
      if (!joiners_valid(*cps)) out.errors |= UIDNA_ERROR_CONTEXTJ;
      out.ascii += "xn--" + punycode(*cps);
    } else {
      out.ascii += label;
    }
    if (dot == std::string_view::npos) break;
    out.ascii += '.';
    rest.remove_prefix(dot + 1);
  }
  return out;
}

std::optional<Converted> to_ascii(std::string_view name) {
  UErrorCode status = U_ZERO_ERROR;
  auto converted = icu_convert(uidna_nameToASCII_UTF8, name, status);
  if (!converted && status == U_INPUT_TOO_LONG_ERROR) return to_ascii_past_icu_limit(name);
  return converted;
}

bool needs_processing(std::string_view domain) {
  for (unsigned char c : domain) {
    if (c >= 0x80) return true;
  }
  for (std::size_t i = 0; i + 4 <= domain.size(); ++i) {
    if ((i == 0 || domain[i - 1] == '.') && detail::ascii_lower(domain[i]) == 'x' &&
        detail::ascii_lower(domain[i + 1]) == 'n' && domain[i + 2] == '-' && domain[i + 3] == '-') {
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  if (!needs_processing(domain)) {
    std::string out(domain);
    for (char& c : out) c = detail::ascii_lower(c);
    return out;
  }
  auto whole = to_ascii(domain);
  if (!whole) return std::nullopt;
  if (whole->errors == 0) return std::move(whole->ascii);
  if (whole->errors != UIDNA_ERROR_BIDI) return std::nullopt;

  // ICU holds every label of a domain with a right-to-left label to the bidi
  // rule; the URL Standard's test data holds only the labels that contain
  // right-to-left text to it ("1.ي" is valid). So each label is checked alone.
  std::string_view rest = whole->ascii;
  for (;;) {
    auto dot = rest.find('.');
    std::string_view label = rest.substr(0, dot);
    if (!label.empty()) {
      auto alone = to_ascii(label);
      if (!alone || alone->errors != 0) return std::nullopt;
    }
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return std::move(whole->ascii);
}

}  // namespace ornave::url
