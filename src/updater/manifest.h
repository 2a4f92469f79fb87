// The update manifest: the newest published version and, per platform, where
// its package lies with the package's SHA-256 digest and minisign signature.
//
//   Result<UpdateManifest> m = read_update_manifest(body);
//   if (m && is_newer_version(m->version, installed))
//     if (auto asset = platform_asset(*m)) ... download asset->url ...
//
// Two forms are read. An object: the keys below, matched exactly; other keys
// are skipped whatever they hold; a known key twice is refused. An array of
// exactly seven elements in the order version, url, sha256, signature, mac,
// macSha256, macSignature. Optional fields are a string or null (absent); an
// empty string counts as present.
//
// Which package this build installs: a Windows build takes url / sha256 /
// signature; the Linux build takes linux / linuxSha256 / linuxSignature
// (object form only) and never installs the Windows or mac package.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace ornave::updater {

struct UpdateManifest {
  std::string version{};
  std::optional<std::string> url{};
  std::optional<std::string> sha256{};
  std::optional<std::string> signature{};
  std::optional<std::string> mac{};
  std::optional<std::string> macSha256{};
  std::optional<std::string> macSignature{};
  std::optional<std::string> linux_url{};  // key "linux"
  std::optional<std::string> linuxSha256{};
  std::optional<std::string> linuxSignature{};

  friend bool operator==(const UpdateManifest&, const UpdateManifest&) = default;
};

// The three texts of one platform's package, all present.
struct PackageAsset {
  std::string url;
  std::string sha256;
  std::string signature;

  friend bool operator==(const PackageAsset&, const PackageAsset&) = default;
};
using WindowsAsset = PackageAsset;

// Exactly one JSON value with only white space around it (no byte-order mark),
// read by the rules above. Errors are the reader's texts, e.g.
// "duplicate field `url`", "missing field `version`",
// "invalid length 6, expected struct UpdateManifest with 7 elements",
// "invalid type: null, expected struct UpdateManifest".
Result<UpdateManifest> read_update_manifest(std::string_view bytes);

std::optional<PackageAsset> windows_asset(const UpdateManifest& m);
std::optional<PackageAsset> linux_asset(const UpdateManifest& m);
// The package of the platform this program is built for.
std::optional<PackageAsset> platform_asset(const UpdateManifest& m);

// The fetch address: the manifest address, "&" when it already holds a "?"
// (else "?"), then "t=" and the milliseconds since the Unix epoch. Nothing is
// percent-encoded.
std::string manifest_request_url(std::string_view manifest_url, std::uint64_t unix_millis);

}  // namespace ornave::updater
