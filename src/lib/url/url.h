// URL parsing and serialisation after the WHATWG URL Standard.
//
//   auto u = ornave::url::parse("HTTPS://Docs.Example.com:443/a b?q#f");
//   if (!u) { /* not a URL */ }
//   u->scheme     == "https"
//   u->host_name()== "docs.example.com"   (lower-cased, IDNA to ASCII)
//   u->port       == std::nullopt          (the default port is dropped)
//   u->href()     == "https://docs.example.com/a%20b?q#f"
//
// parse(input) takes an absolute URL; parse(input, &base) resolves a relative
// reference against base. Input is UTF-8; ill-formed sequences count as U+FFFD.
// The accessors named after the URL API (protocol(), search(), ...) give the
// same strings as a browser's URL object.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/url/host.h"

namespace ornave::url {

struct Url {
  std::string scheme;  // lower case, without ':'
  std::string username;
  std::string password;
  std::optional<Host> host;
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  bool opaque_path = false;           // "mailto:x" style: path is one string
  // Serialised: each segment after a "/" ("/a/b", "" for none), or the
  // opaque path as it is.
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool special() const;
  bool has_credentials() const { return !username.empty() || !password.empty(); }

  // Serialisation.
  std::string href() const;
  std::string protocol() const { return scheme + ":"; }
  std::string host_name() const { return host ? host->text : std::string(); }
  std::string host_and_port() const;
  std::string port_string() const { return port ? std::to_string(*port) : std::string(); }
  const std::string& pathname() const { return path; }
  std::string search() const { return query && !query->empty() ? "?" + *query : std::string(); }
  std::string hash() const { return fragment && !fragment->empty() ? "#" + *fragment : std::string(); }
};

std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

// The default port of a special scheme ("https" -> 443), or none.
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace ornave::url
