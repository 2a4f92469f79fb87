/*
 * Turns the host of a URL into its kind and canonical text, or into nothing when it is invalid.
 * parse_host picks the route: brackets lead to the IPv6 parser, an opaque host is checked and
 * percent-encoded, and the rest tries plain_domain before the general path of percent-decoding,
 * domain_to_ascii and the IPv4 check. Addresses are parsed to numbers and written back, so
 * different spellings of one address give the same text.
 */
#include "lib/url/host.h"

#include "lib/url/encode_sets.h"
#include "lib/url/idna.h"

namespace ornave::url {
namespace {

using namespace detail;

// '%' is not listed, so an opaque host may keep its percent escapes; forbidden_domain adds it for
// domains, which the general path tests after decoding.
constexpr bool forbidden_host(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

constexpr bool forbidden_domain(unsigned char c) { return forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F; }

// The bytes a plain ASCII domain cannot hold: the forbidden ones, and every
// byte of a non-ASCII code point.
inline constexpr std::array<bool, 256> kNotPlainDomain = [] {
  std::array<bool, 256> table{};
  for (unsigned c = 0; c < 256; ++c) table[c] = c >= 0x80 || forbidden_domain(static_cast<unsigned char>(c));
  return table;
}();

// One part of an IPv4 address: decimal, octal with a leading 0, or hex with
// 0x. Values beyond 32 bits are kept saturated so that they fail the range
// checks later.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  unsigned radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  // A bare "0x" has no digits left here and counts as 0, a lone "0" stays decimal, and "08" fails
  // because 8 is no octal digit.
  std::uint64_t value = 0;
  for (unsigned char c : part) {
    unsigned digit;
    if (radix == 16 && is_ascii_hex(c)) {
      digit = static_cast<unsigned>(hex_digit_value(c));
    } else if (is_ascii_digit(c) && static_cast<unsigned>(c - '0') < radix) {
      digit = static_cast<unsigned>(c - '0');
    } else {
      return std::nullopt;
    }
    value = value * radix + digit;
    // Clamped after each digit, so the next multiplication cannot overflow 64 bits however long
    // the part is. 2^32 is too large even for an address of one part.
    if (value > 0xFFFFFFFFull) value = 0x100000000ull;  // saturate
  }
  return value;
}

bool ends_in_number(std::string_view domain) {
  std::string_view last = domain;
  if (!last.empty() && last.back() == '.') last.remove_suffix(1);
  if (auto dot = last.rfind('.'); dot != std::string_view::npos) last = last.substr(dot + 1);
  if (last.empty()) return false;
  bool digits = true;
  for (unsigned char c : last) digits = digits && is_ascii_digit(c);
  return digits || parse_ipv4_number(last).has_value();
}

// Most hosts are ASCII domains with no percent sign and no label in
// Punycode, for which domain to ASCII only lower-cases; unless the last
// label starts with a digit (and may make an IPv4 address), one pass gives
// the host. Nullopt when the host is not of that kind: the general path
// decides it then, also whether it fails.
std::optional<Host> plain_domain(std::string_view input) {
  const std::size_t n = input.size();
  if (n == 0) return std::nullopt;
  Host host{HostKind::Domain, std::string(n, '\0')};
  std::size_t label = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(input[i]);
    if (kNotPlainDomain[c]) return std::nullopt;
    // label is where the current label starts, so "a.XN--b" leaves for the general path while
    // "axn--b" stays.
    if (i == label && i + 3 < n && ascii_lower(input[i]) == 'x' && ascii_lower(input[i + 1]) == 'n' &&
        input[i + 2] == '-' && input[i + 3] == '-') {
      return std::nullopt;
    }
    if (c == '.') label = i + 1;
    host.text[i] = ascii_lower(static_cast<char>(c));
  }
  std::string_view name = host.text;
  if (name.back() == '.') name.remove_suffix(1);
  const std::size_t dot = name.rfind('.');
  const std::size_t last = dot == std::string_view::npos ? 0 : dot + 1;
  // A number begins with a digit in hex and octal too, so this catches whatever ends_in_number
  // would. A name such as "a.1b" is caught as well and merely takes the longer path.
  if (last < name.size() && is_ascii_digit(static_cast<unsigned char>(name[last]))) return std::nullopt;
  return host;
}

}  // namespace

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  // One closing dot is allowed; a second leaves an empty part, which fails below.
  if (!input.empty() && input.back() == '.' && input.size() > 1) input.remove_suffix(1);
  std::size_t start = 0;
  for (;;) {
    auto dot = input.find('.', start);
    auto part = input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (count == 4) return std::nullopt;
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers[count++] = *n;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::uint64_t last = numbers[count - 1];
  // The last number fills all the bytes the earlier ones leave. In "127.1" count is 2, so it must
  // be below 2^24, and the address is (127 << 24) + 1, or 127.0.0.1.
  if (last >= (1ull << (8 * (5 - count)))) return std::nullopt;
  std::uint64_t address = last;
  for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  // piece is the next slot to fill. "::" uses up one slot itself, so it stands for at least one
  // zero piece, and compress is the slot after it.
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  // Gives -1 past the end, so looking ahead needs no bounds check.
  auto at = [&](std::size_t i) -> int { return i < input.size() ? static_cast<unsigned char>(input[i]) : -1; };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0, length = 0;
    while (length < 4 && at(p) != -1 && is_ascii_hex(static_cast<unsigned char>(at(p)))) {
      value = value * 16 + static_cast<unsigned>(hex_digit_value(static_cast<unsigned char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hex are the first decimal part, so step back and read them again.
      // The IPv4 tail fills two pieces, hence the limit of 6.
      p -= length;
      if (piece > 6) return std::nullopt;
      int seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (at(p) == -1 || !is_ascii_digit(static_cast<unsigned char>(at(p)))) return std::nullopt;
        while (at(p) != -1 && is_ascii_digit(static_cast<unsigned char>(at(p)))) {
          int digit = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = digit;
          } else if (ipv4_piece == 0) {
            // A leading zero is refused here, unlike in parse_ipv4, where it means octal.
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + digit;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two decimal parts share a piece: 192 and then 168 give 192 * 0x100 + 168 = 0xC0A8. piece
        // moves on after the second and fourth.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single ':' at the end fails; in "1::" the second ':' is still ahead and the loop takes
      // it as the compression.
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Moves the pieces read after "::" to the end, last one first, leaving zeros between. For
    // "1::2" compress is 2 and piece is 3, so one swap takes slot 2 to slot 7.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift) out.push_back('.');
  }
  return out;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces becomes "::".
  std::size_t best_start = 8, best_len = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    // Strictly longer, so the first of equal runs stays. With no run of two, best_start remains 8
    // and matches no index below.
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      // The piece before has already written its ':', so one more completes "::"; at index 0
      // nothing precedes it and both are needed.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    bool leading = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      unsigned nibble = (address[i] >> shift) & 0xF;
      // Skips leading zeros but keeps the last nibble, so a zero piece outside the chosen run
      // prints as "0".
      if (leading && nibble == 0 && shift != 0) continue;
      leading = false;
      out.push_back(kHex[nibble]);
    }
    if (i != 7) out.push_back(':');
  }
  return out;
}

std::optional<Host> parse_host(std::string_view input, bool opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    // Appended piecewise: GCC 12 at -O3 warns falsely (-Wrestrict) on
    // "[" + s + "]" (GCC bug 105329).
    Host host{HostKind::Ipv6, "["};
    host.text += serialize_ipv6(*address);
    host.text.push_back(']');
    return host;
  }
  // An opaque host is neither lower-cased nor read as IPv4. An empty one is accepted, whereas an
  // empty domain fails below.
  if (opaque) {
    for (unsigned char c : input) {
      if (forbidden_host(c)) return std::nullopt;
    }
    Host host{HostKind::Opaque, {}};
    append_encoded(host.text, input, EncodeSet::C0Control);
    return host;
  }
  if (auto host = plain_domain(input)) return host;
  // The input is well-formed UTF-8 already; only percent-decoding can make
  // it ill-formed again, and most hosts have nothing to decode.
  std::string decoded;
  std::string_view domain = input;
  if (domain.find('%') != std::string_view::npos) {
    decoded = to_scalar_values(percent_decode(input));
    domain = decoded;
  }
  auto ascii = domain_to_ascii(domain);
  if (!ascii || ascii->empty()) return std::nullopt;
  // Checked on the final text, as decoding can bring in forbidden bytes, such as the '/' from
  // "a%2Fb".
  for (unsigned char c : *ascii) {
    if (forbidden_domain(c)) return std::nullopt;
  }
  if (ends_in_number(*ascii)) {
    auto address = parse_ipv4(*ascii);
    if (!address) return std::nullopt;
    return Host{HostKind::Ipv4, serialize_ipv4(*address)};
  }
  return Host{HostKind::Domain, std::move(*ascii)};
}

}  // namespace ornave::url
