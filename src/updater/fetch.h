// The two network steps of the self-update, each with a client of its own:
// the manifest (10 s for the whole exchange, cache-busting query, no-cache
// headers) and the package (300 s). Neither looks at the HTTP status; failures
// are the HTTP client's or the manifest reader's texts, unchanged.
//
//   Result<UpdateManifest> m = co_await fetch_update_manifest(env);
//   Result<std::string> body = co_await download_package(env, asset.url);
#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <string>

#include "lib/command_env.h"
#include "lib/result.h"
#include "updater/manifest.h"

namespace ornave::updater {

inline constexpr std::chrono::seconds kManifestTimeout{10};
inline constexpr std::chrono::seconds kDownloadTimeout{300};

// Milliseconds since the Unix epoch; 0 when the clock stands before it.
std::uint64_t unix_millis_now();

asio::awaitable<Result<UpdateManifest>> fetch_update_manifest(const CommandEnv& env);
asio::awaitable<Result<std::string>> download_package(const CommandEnv& env, const std::string& url);

}  // namespace ornave::updater
