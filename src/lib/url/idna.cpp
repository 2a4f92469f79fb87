// IDNA through ICU's UTS #46 implementation, which has the switches that the
// URL Standard sets. (libidn2 was the first choice, but it applies IDNA2008
// on top of the UTS #46 mapping: it refuses symbols that UTS #46 keeps valid,
// such as U+2603, and always enforces the hyphen and length rules.)
#include "lib/url/idna.h"

#include <unicode/uidna.h>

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
    UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    return std::unique_ptr<UIDNA, decltype(&uidna_close)>(U_SUCCESS(status) ? idna : nullptr, &uidna_close);
  }();
  return instance.get();
}

struct Converted {
  std::string ascii;
  std::uint32_t errors = 0;
};

std::optional<Converted> to_ascii(std::string_view name) {
  const UIDNA* idna = uts46();
  if (!idna) return std::nullopt;
  Converted out;
  out.ascii.resize(name.size() * 2 + 16);
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t n = uidna_nameToASCII_UTF8(idna, name.data(), static_cast<int32_t>(name.size()), out.ascii.data(),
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
