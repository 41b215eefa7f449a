#pragma once
// Launch at login. On Linux the login-item service is the XDG autostart folder: the entry
// "$XDG_CONFIG_HOME/autostart/tavrin.desktop" starts "<install>/bin/tavrin app --hidden" when
// the user logs in. There is no approval step, so the "waiting for approval" status never
// arises here; the rules that handle it stay for the shell that has one.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/channel.hpp"
#include "base/report.hpp"
#include "control/response.hpp"

namespace tavrin::desktop::login_item {

enum class LoginItemStatus : std::uint8_t { Off = 0, On = 1, RequiresApproval = 2 };

// "off", "on", "waiting for approval in System Settings › General › Login Items".
std::string_view status_word(LoginItemStatus status);

enum class LoginItemRequest : std::uint8_t { TurnOff = 0, TurnOn = 1, Report = 2, OpenSettings = 4 };

// The platform's login-item service for the main application.
class Service {
 public:
  enum class Raw : std::uint8_t { NotRegistered, Enabled, RequiresApproval, NotFound, Unknown };
  virtual ~Service() = default;
  virtual base::Result<Raw> raw_status() = 0;
  virtual base::Result<void> register_app() = 0;
  virtual base::Result<void> unregister_app() = 0;
  virtual base::Result<void> open_settings() = 0;
};

// The autostart entry at `entry` that starts `executable`.
class AutostartService final : public Service {
 public:
  AutostartService(std::filesystem::path entry, std::filesystem::path executable)
      : entry_(std::move(entry)), executable_(std::move(executable)) {}
  base::Result<Raw> raw_status() override;
  base::Result<void> register_app() override;
  base::Result<void> unregister_app() override;
  // Linux has no settings pane for autostart entries: nothing to open.
  base::Result<void> open_settings() override { return {}; }

  const std::filesystem::path& entry() const { return entry_; }

 private:
  std::filesystem::path entry_;
  std::filesystem::path executable_;
};

// "$XDG_CONFIG_HOME/autostart/tavrin.desktop", or "~/.config/autostart/tavrin.desktop".
base::Result<std::filesystem::path> autostart_entry_path();
// An argument of a desktop entry's Exec key: quoted when it holds a reserved character, with the
// quoting's own escapes, "%" doubled, and then the escapes of a string value.
std::string exec_argument(std::string_view arg);
// The desktop entry's text for `executable`.
std::string autostart_entry(const std::filesystem::path& executable);

// The service for the running executable's install folder (its "bin/tavrin").
base::Result<AutostartService> system_service();

base::Result<LoginItemStatus> status(Service& service);
base::Result<LoginItemStatus> set(bool on, Service& service);

enum class Command : std::uint8_t { TurnOff, TurnOn, Show };

// The app's side of the "launch-at-login" control command. `installed`: whether the running
// executable lies in an install folder.
control::ControlPayload run_command(Command command, Service& service, bool installed);
// The same for the running executable.
control::ControlPayload run_command(Command command);

// What the worker answers: the status, or an error text with the status read after it.
struct Answer {
  std::optional<std::string> error;
  std::optional<LoginItemStatus> status;
};

// The worker's loop: answers each request until the request channel closes or the answers are no
// longer taken.
void worker_loop(Service& service, base::Receiver<LoginItemRequest>& requests, base::Sender<Answer>& answers);
// The worker "login-item" on a thread of its own.
std::jthread spawn_worker(Service& service, base::Receiver<LoginItemRequest> requests, base::Sender<Answer> answers);

}  // namespace tavrin::desktop::login_item
