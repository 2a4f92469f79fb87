// The host parser of the URL Standard and the serialisers of its results.
//
//   parse_host("EXAMPLE.com", false)  -> {Domain, "example.com"}
//   parse_host("0x7f.1", false)       -> {Ipv4, "127.0.0.1"}
//   parse_host("[0:0::1]", false)     -> {Ipv6, "[::1]"}
//   parse_host("a%20b", true)         -> {Opaque, "a%20b"}   (non-special schemes)
//   parse_host("exa mple", false)     -> nullopt
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ornave::url {

enum class HostKind : std::uint8_t { Domain, Ipv4, Ipv6, Opaque, Empty };

struct Host {
  HostKind kind = HostKind::Empty;
  std::string text;  // serialised: lower-case domain, dotted IPv4, "[v6]", opaque or ""
};

// `input` is the host part of a URL as written (still percent-encoded),
// well-formed UTF-8 as the parser leaves its input; `opaque` is true for hosts
// of non-special schemes.
std::optional<Host> parse_host(std::string_view input, bool opaque);

std::optional<std::uint32_t> parse_ipv4(std::string_view input);
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input);
std::string serialize_ipv4(std::uint32_t address);
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address);  // without brackets

}  // namespace ornave::url
