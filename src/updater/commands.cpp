#include "updater/commands.h"

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <type_traits>

#include "lib/command_env.h"
#include "lib/command_table.h"
#include "lib/host_handle.h"
#include "lib/runtime.h"
#include "updater/fetch.h"
#include "updater/install.h"
#include "updater/texts.h"
#include "updater/version.h"
#include "updater/version_floor.h"

namespace ornave {
namespace {

using namespace updater;

// The page may start install_update again while one runs (a timer tick, a
// focus event, a click); only one may write and swap the executable.
std::atomic<bool> g_installing{false};

class InstallClaim {
 public:
  InstallClaim() : held_(!g_installing.exchange(true)) {}
  ~InstallClaim() {
    if (held_) g_installing.store(false);
  }
  InstallClaim(const InstallClaim&) = delete;
  InstallClaim& operator=(const InstallClaim&) = delete;
  bool held() const { return held_; }

 private:
  bool held_;
};

// Runs `work` (a file read or write, hashing) on the blocking pool and
// resumes with its result.
template <class Work>
asio::awaitable<std::invoke_result_t<Work&>> on_blocking_pool(CommandEnv& env, Work work) {
  using Out = std::invoke_result_t<Work&>;
  co_return co_await asio::co_spawn(
      env.runtime->blocking(), [&]() -> asio::awaitable<Out> { co_return work(); }, asio::use_awaitable);
}

// What both commands do first: the manifest, the installed version, and the
// package to install when the manifest's version is newer.
struct Offer {
  UpdateManifest manifest;
  std::optional<PackageAsset> asset;  // set only for a newer version with a complete package
};

asio::awaitable<Result<Offer>> find_update(CommandEnv& env) {
  auto manifest = co_await fetch_update_manifest(env);
  if (!manifest) co_return std::move(manifest).error();
  // The floor is a file: its read (and the write that may follow) runs on the
  // blocking pool, so a slow disk holds none of the workers that every other
  // asynchronous command shares.
  const std::string installed = co_await on_blocking_pool(
      env, [&] { return installed_version(env.host->app_version(), env.host->config_dir()); });
  Offer offer{std::move(manifest).value(), std::nullopt};
  if (is_newer_version(offer.manifest.version, installed)) offer.asset = platform_asset(offer.manifest);
  co_return offer;
}

Task check_update(CommandArgs, CommandEnv& env) {
  auto offer = co_await find_update(env);
  if (!offer) co_return std::move(offer).error();
  if (!offer->asset) co_return Json(nullptr);
  co_return Json(offer->manifest.version);  // unchanged: a leading "v" or spaces stay
}

Task install_update(CommandArgs, CommandEnv& env) {
  // Without a key no package could pass the signature check: fetch nothing.
  if (env.update_public_key.empty()) co_return fail(std::string(texts::kNoUpdateKey));
  InstallClaim claim;
  if (!claim.held()) co_return fail(std::string(texts::kInstallRunning));

  auto offer = co_await find_update(env);
  if (!offer) co_return std::move(offer).error();
  if (!offer->asset) co_return Json(nullptr);

  auto package = co_await download_package(env, offer->asset->url);
  if (!package) co_return std::move(package).error();

  // Hashing a large package, the writes and the restart hold a thread for a
  // while: the blocking pool's, not a network worker's. On success the
  // process ends in there.
  CommandError failed = co_await on_blocking_pool(env, [&] {
    return install_package(package->text, *offer->asset, offer->manifest.version, *env.host, env.update_public_key);
  });
  co_return failed;
}

}  // namespace

void bind_update_commands(CommandTable& table) {
  table.bind_task("check_update", check_update);
  table.bind_task("install_update", install_update);
}

}  // namespace ornave
