#include "desktop_shell/startup/updates.hpp"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <utility>

#include "app_settings/persistence/persistence.hpp"
#include "base/json.hpp"
#include "desktop/version.hpp"
#include "desktop_shell/control/developer_channel.hpp"
#include "kivra_ui/general/page_actions.hpp"
#include "net/download.hpp"
#include "policy/policy.hpp"
#include "tavrin/client.hpp"
#include "updater/platform.hpp"
#include "updater/updater.hpp"

namespace tavrin::desktop_shell::inline startup {

namespace {

// The feed and its archives over HTTPS; plain http only to this computer, where a developer's
// or a test's stand-in of the service answers (the service address allows nothing else).
net::Client feed_client(std::string_view url) {
  const auto parts = net::parse_url(url);
  if (parts && parts->scheme == "http" && ::tavrin::tavrin::client::is_loopback_host(parts->host)) {
    net::ClientOptions options;
    options.connect_timeout = std::chrono::seconds(15);
    options.head_timeout = std::chrono::seconds(60);
    options.body_timeout = std::chrono::seconds(300);
    return net::Client(std::move(options));
  }
  return net::download::download_client(url);
}

std::string release_key() {
  if (developer_channel_built()) {
    const char* given = std::getenv(TEST_UPDATE_KEY_VARIABLE);
    if (given != nullptr && *given != '\0') return given;
  }
  return std::string(RELEASE_KEY);
}

}  // namespace

bool updater_wanted() {
  if (!developer_channel_built()) return true;
  const char* given = std::getenv(TEST_UPDATER_VARIABLE);
  return given != nullptr && std::string_view(given) == "on";
}

std::string update_channel(const app_settings::AppSettings& settings) {
  if (settings.updates.channel) return std::string(base::json::word_of(*settings.updates.channel));
  return std::string(kivra_ui::general::channel_name());
}

updater::WorkerConfig updater_config() {
  updater::WorkerConfig config;
  config.feed_url = ::tavrin::tavrin::client::join_url("updates");
  config.public_key = release_key();
  config.current_version = std::string(desktop::APP_VERSION);
  config.user_agent = ::tavrin::tavrin::client::user_agent();
  if (auto installed = updater::platform::app_bundle(); installed && updater::platform::replaceable(*installed)) {
    config.installed = std::move(installed);
  }
  config.disabled_by_policy = policy::updates_disabled();
  // Read only: the worker never writes the settings nor applies them to the process.
  config.channel = [] {
    auto settings = app_settings::persistence::read_settings();
    return settings ? update_channel(*settings) : std::string(kivra_ui::general::channel_name());
  };
  config.make_client = feed_client;
  return config;
}

std::jthread start_updater(const app_settings::AppSettings& settings, std::function<void()> on_change) {
  if (!updater_wanted()) return {};
  if (!updater::shared()) {
    auto made = std::make_shared<updater::Updater>(update_channel(settings));
    made->set_on_change(std::move(on_change));
    updater::set_shared(std::move(made));
  }
  auto running = updater::shared();
  auto worker = updater::spawn_worker(running, updater_config());
  (void)running->perform(updater::UpdaterAction::CheckIfDue);
  return worker;
}

}  // namespace tavrin::desktop_shell::inline startup
