// The two network steps of the self-update, each with a client of its own
// under the environment's limits: the manifest (`manifest` for the whole
// exchange, cache-busting query, no-cache headers) and the package
// (`package`). Neither looks at the HTTP status; failures
// are the HTTP client's or the manifest reader's texts, unchanged.
//
// Both bodies are held whole, so each has a size bound, past which the
// transfer stops and the fetch fails: the manifest with the client's decoding
// text ("error decoding response body"), the package with its body-read text
// ("error reading response body for url (…)").
//
//   Result<UpdateManifest> m = co_await fetch_update_manifest(env);
//   Result<net::HeldText> package = co_await download_package(env, asset.url);
//   use(package->text);   // its share of the answer budget goes with it
#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "lib/command_env.h"
#include "lib/net/answer_budget.h"
#include "lib/result.h"
#include "updater/manifest.h"

namespace ornave::updater {

// A manifest is a few short texts, well under 2 KiB; a mebibyte leaves room
// for keys of other uses without letting an endless answer fill the memory.
inline constexpr std::size_t kMaxManifestBytes = 1024 * 1024;
// The package is this program's executable, itself under 120 MB even as a
// sanitized debug build; it is held in memory while its digests are computed.
// 256 MiB leaves it room to grow and still fits beside the running program on
// a small machine.
inline constexpr std::size_t kMaxPackageBytes = 256 * 1024 * 1024;

// Milliseconds since the Unix epoch; 0 when the clock stands before it.
std::uint64_t unix_millis_now();

asio::awaitable<Result<UpdateManifest>> fetch_update_manifest(const CommandEnv& env,
                                                              std::size_t cap = kMaxManifestBytes);
// The package is held like every answer held whole: with its share of the
// answer budget, for as long as it is held.
asio::awaitable<Result<net::HeldText>> download_package(const CommandEnv& env, const std::string& url,
                                                        std::size_t cap = kMaxPackageBytes);

}  // namespace ornave::updater
