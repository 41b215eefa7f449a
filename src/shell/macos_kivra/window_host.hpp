#pragma once
// The main window's hosts in the running app. The window's models never reach the workers or the
// system themselves: `MacosHost` (the Linux host; the name is the window models' own) carries out
// their requests on the main thread, at once or on a short named thread whose answer `sync`
// delivers on a later frame, and `ShellMainHost` carries the shell's requests (the settings
// reload, the updater, shortcut recording, the runtime and listener requests).

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/channel.hpp"
#include "kivra_ui/host/link.hpp"
#include "macos_kivra/shell.hpp"
#include "system_setup/login_item.hpp"

namespace tavrin::macos_kivra {

// What the window host reaches of the system; tests replace each part.
struct HostServices {
  // The shell handle's process-wide slot; none while start-up has not published it.
  std::function<std::optional<ShellHandle>()> shell;
  // Starts the "login-item" worker over the two channel ends.
  std::function<base::Result<std::jthread>(base::Receiver<desktop::login_item::LoginItemRequest>,
                                           base::Sender<desktop::login_item::Answer>)>
      start_login_worker;
  // The setup word of the permission probes (its low byte 0).
  std::function<std::uint32_t()> setup_bytes;
  // Whether the screen may be read now.
  std::function<bool()> screen_granted;
  // The microphone request of onboarding.
  std::function<void()> request_microphone;
  // Asks the Kivra app to quit once a relaunch was scheduled.
  std::function<void()> quit_app;
  // Shows a folder in the file manager.
  std::function<void(const std::filesystem::path&)> reveal;
  // The captures folder: the configured one, else the built-in one.
  std::function<std::filesystem::path()> captures_folder;
  // "dot-scope.json" in the app data folder.
  std::function<base::Result<std::filesystem::path>()> tuning_path;
  // Records the onboarding relaunch stamp (milliseconds since the epoch).
  std::function<base::Result<void>(std::uint64_t)> record_relaunch;
  std::function<std::chrono::steady_clock::time_point()> now;
  // The shell's wake rule for the main loop.
  std::function<void()> wake_main_loop;
};

// The running app's services: the published shell handle, the autostart entry, the probes.
HostServices system_host_services(const kivra::app::AppHandle& app);

class MacosHost final : public kivra_ui::host::WindowHost {
 public:
  MacosHost(kivra_ui::host::WakeCallback wake, HostServices services);
  MacosHost(const MacosHost&) = delete;
  MacosHost& operator=(const MacosHost&) = delete;
  ~MacosHost() override;

  std::optional<std::string> handle(const kivra_ui::host::HostRequest& request) override;
  bool sync(kivra_ui::host::HostRecord& record) override;

  // The launch-at-login link: sends a request byte unless one is in flight, in which case an
  // on/off value waits as the next wanted one. An answer text when the worker cannot be reached.
  std::optional<std::string> request_login_item(std::uint8_t kind);

 private:
  struct LoginLink {
    std::jthread worker;  // joined after the channels below are dropped
    std::optional<base::Sender<desktop::login_item::LoginItemRequest>> requests;
    std::optional<base::Receiver<desktop::login_item::Answer>> answers;
    std::uint8_t in_flight = 255;
    std::uint8_t next_wanted = 255;
    std::optional<std::string> error;
    bool stopped = false;  // the worker stopped and the window was not told yet
  };

  std::optional<std::string> without_shell() const;
  void send_hud(ShellHandle& shell, kivra_hud::HudUpdate update) const;
  std::optional<std::string> hud_request(const kivra_ui::host::HostRequest& request);
  std::optional<std::string> permission_request(const kivra_ui::host::HostRequest& request);
  std::optional<std::string> restart();
  void drop_login(std::string text);
  bool login_answers(kivra_ui::host::HostRecord& record);
  bool periodic(kivra_ui::host::HostRecord& record);

  kivra_ui::host::WakeCallback wake_;
  HostServices services_;
  LoginLink login_;
  std::array<bool, 4> reset_running_{};
  std::optional<std::string> captures_folder_error_;
  bool captures_folder_changed_ = false;
  std::chrono::steady_clock::time_point next_check_{};
};

class ShellMainHost final : public kivra_ui::host::MainHost {
 public:
  ShellMainHost(kivra_ui::host::WakeCallback wake, std::optional<ShellHandle> shell);
  std::optional<base::Report> handle(const kivra_ui::host::ShellRequest& request) override;
  kivra_ui::host::CaptureEvent take_recorder_event() override;

 private:
  kivra_ui::host::WakeCallback wake_;
  std::optional<ShellHandle> shell_;
  bool recording_ = false;
};

// Attaches the running app's hosts to the main window's state, on the window's thread in the
// app's first turn. Once per process: a later call attaches nothing new.
void attach_window_hosts(const kivra::app::AppHandle& app);

}  // namespace tavrin::macos_kivra
