#pragma once
// The desktop app's updater: start-up creates it with the release feed of the service the app
// talks to, the release key built in, the channel the user chose and the administrator's policy,
// and starts its worker, which the app's quit stops.

#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "app_settings/settings.hpp"
#include "updater/worker.hpp"

namespace tavrin::desktop_shell::inline startup {

// The public half of the key that signs Tavrin's release manifests (base64 of Ed25519's 32
// bytes).
inline constexpr std::string_view RELEASE_KEY = "NSjQuHvQ3ZFmz3rTgoliqIeIXZJw/X2367GtTX/C9Ng=";

// With the developer channel: a base64 public key that stands for the release key, so that a
// test's feed can sign with a key of its own. Other builds trust the release key alone.
inline constexpr const char* TEST_UPDATE_KEY_VARIABLE = "TAVRIN_TEST_UPDATE_KEY";

// With the developer channel the app updates itself only when TAVRIN_TEST_UPDATER is "on": a
// development build is not a release, and its tests reach nothing beyond this computer unless
// they serve a feed of their own. Other builds always do.
inline constexpr const char* TEST_UPDATER_VARIABLE = "TAVRIN_TEST_UPDATER";
bool updater_wanted();

// The channel the settings name, else the build's own.
std::string update_channel(const app_settings::AppSettings& settings);

// The worker's configuration for this process: the feed "{service}/updates", the key, this
// version, the install folder when the updater may replace it (none: a build tree, a system
// package or a shared prefix, whose newer versions are offered as downloads), and the policy.
updater::WorkerConfig updater_config();

// Unless `updater_wanted` says no: creates and publishes the updater (when none is published yet)
// with `on_change` to follow its state, and starts its worker, which makes the check that is due
// at start. The worker ends when the thread is stopped. Without an updater the thread is empty.
std::jthread start_updater(const app_settings::AppSettings& settings, std::function<void()> on_change);

}  // namespace tavrin::desktop_shell::inline startup
