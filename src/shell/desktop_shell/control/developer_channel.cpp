#include "desktop_shell/control/developer_channel.hpp"

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/file.hpp"
#include "base/log.hpp"
#include "capture_host/capture_host.hpp"
#include "capture_host/library_engine.hpp"
#include "capture_host/recovery.hpp"
#include "capture_host/screen_access.hpp"
#include "parakeet/capture_transcriber.hpp"
#include "recognition/capture/host_microphone.hpp"
#include "system_setup/setup_state.hpp"

namespace tavrin::desktop_shell::inline control {

bool developer_channel_built() {
#ifdef TAVRIN_DEVELOPER_CHANNEL
  return true;
#else
  return false;
#endif
}

std::optional<std::span<const std::uint8_t>> test_status_icon() {
  if (!developer_channel_built()) return std::nullopt;
  // Read once: the tray keeps the span for as long as the process runs.
  static const std::optional<std::vector<std::uint8_t>> icon = []() -> std::optional<std::vector<std::uint8_t>> {
    const char* path = std::getenv(TEST_STATUS_ICON_VARIABLE);
    if (path == nullptr || *path == '\0') return std::nullopt;
    auto bytes = base::file::read_file(path);
    if (!bytes) return std::nullopt;
    return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
  }();
  if (!icon) return std::nullopt;
  return std::span<const std::uint8_t>(*icon);
}

namespace {

bool developer_variable_is(const char* name, std::string_view wanted) {
  if (!developer_channel_built()) return false;
  const char* given = std::getenv(name);
  return given != nullptr && std::string_view(given) == wanted;
}

}  // namespace

bool test_listener_mute() { return developer_variable_is(TEST_LISTENER_VARIABLE, "mute"); }

bool test_executor_off() { return developer_variable_is(TEST_EXECUTOR_VARIABLE, "off"); }

bool test_settings_load_fails() { return developer_variable_is(TEST_SETTINGS_LOAD_VARIABLE, "fail"); }

bool test_model_ready() { return developer_variable_is(TEST_MODEL_VARIABLE, "ready"); }

std::optional<std::string> test_watcher() {
  for (const char* word : {"failed", "recording"}) {
    if (developer_variable_is(TEST_WATCHER_VARIABLE, word)) return word;
  }
  return std::nullopt;
}

}  // namespace tavrin::desktop_shell::control

namespace tavrin::desktop_shell::inline control {

bool test_screen_access_named() {
  return developer_channel_built() && std::getenv(TEST_SCREEN_ACCESS_VARIABLE) != nullptr;
}

// Screen access as the file TAVRIN_TEST_SCREEN_ACCESS names says, read at every check.
void install_test_screen_access() {
  if (!test_screen_access_named()) return;
  const char* named = std::getenv(TEST_SCREEN_ACCESS_VARIABLE);
  const auto granted = [path = std::filesystem::path(named)] {
    const auto said = base::file::read_file(path, 64);
    return !said || said->find("denied") == std::string::npos;
  };
  capture_host::screen_access::Checks checks;
  checks.preflight = granted;
  checks.check_afresh = [granted] {
    return granted() ? capture_host::screen_access::ScreenAccess::Granted : capture_host::screen_access::ScreenAccess::Denied;
  };
  capture_host::screen_access::install_checks_for_tests(std::move(checks));
}

capture_host::HostFactory capture_host_factory() {
  // The developer channel's scripted engine stands in for the real one when its script is named,
  // so that tests reach the host without a desktop to record.
  capture_host::engine::EngineFactory engine;
  const char* script_text = developer_channel_built() ? std::getenv(TEST_CAPTURE_ENGINE_VARIABLE) : nullptr;
  if (script_text != nullptr) {
    auto script = capture_host::engine::parse_script(script_text);
    if (!script) {
      BASE_WARN("tavrin::capture_host", "the scripted capture engine's script is not valid", {"error", script.error().message()});
      return {};
    }
    engine = [script = *script](std::shared_ptr<capture_host::engine::EngineHost> host)
        -> std::expected<std::shared_ptr<capture_host::engine::Starter>, capture_host::Error> {
      return capture_host::engine::scripted_engine(std::move(host), script);
    };
  } else {
    engine = [](std::shared_ptr<capture_host::engine::EngineHost> host)
        -> std::expected<std::shared_ptr<capture_host::engine::Starter>, capture_host::Error> {
      // A capture's narration is transcribed through the cloud, as dictation is.
      return capture_host::library_engine(std::move(host), std::make_shared<parakeet::CloudTranscriber>());
    };
  }
  // With the developer channel a test may shorten the wait before the first retention pass.
  std::optional<std::chrono::milliseconds> retention_first;
  if (const char* given = developer_channel_built() ? std::getenv(TEST_CAPTURE_RETENTION_VARIABLE) : nullptr) {
    std::uint32_t ms = 0;
    const std::string_view text(given);
    if (const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ms);
        error == std::errc{} && end == text.data() + text.size())
      retention_first = std::chrono::milliseconds(ms);
  }
  return [engine = std::move(engine), retention_first](const capture_host::StartOptions& options)
             -> std::expected<std::unique_ptr<capture_host::Host>, capture_host::Error> {
    auto seams = recognition::capture::with_microphone(capture_host::app_host_seams());
    seams.engine = engine;
    // The setup state's answers: a capture source on the sound server, and key posting.
    seams.missing_permission = [probes = desktop::onboarding::platform_probes()]() -> std::optional<std::uint8_t> {
      if (probes.microphone && probes.microphone() != 0) return 1;
      if (probes.accessibility && probes.accessibility() != 0) return 2;
      return std::nullopt;
    };
    if (retention_first) seams.retention_first = *retention_first;
    // A rebuilt capture's kept narration is transcribed through the cloud, as a finished one's is.
    seams.recover = [](const std::filesystem::path& folder) {
      (void)capture_host::recover_interrupted(folder, {std::make_shared<parakeet::CloudTranscriber>()});
    };
    auto host = capture_host::CaptureHost::start(options, std::move(seams));
    if (!host) return std::unexpected(host.error());
    return std::unique_ptr<capture_host::Host>(std::move(*host));
  };
}

}  // namespace tavrin::desktop_shell::control
