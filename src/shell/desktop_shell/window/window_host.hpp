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
#include "calendar/bridge.hpp"
#include "calendar/reader.hpp"
#include "calendar/upcoming.hpp"
#include "kivra/el/file_dialog.hpp"
#include "kivra/window/any_host.hpp"
#include "kivra_ui/host/link.hpp"
#include "kivra_ui/practice/practice.hpp"
#include "desktop_shell/startup/shell.hpp"
#include "system_setup/login_item.hpp"

namespace tavrin::desktop_shell::inline window {

// The privacy layer the host asks. Linux keeps no privacy database: no entry can go stale, no
// framework decides system audio, no settings app shows a privacy list. Tests script every part.
struct Privacy {
  // Whether an entry can go stale (an older identity of the app holds it); only then does the
  // host judge asked-for lists stale.
  bool entries_go_stale = false;
  // Bits: 1 the privacy settings show a window, 2 they are in front, 4 this app is active.
  std::function<std::uint8_t()> settings_state;
  // The system-audio framework's preflight (0 granted, 1 denied, else undecided); none when there
  // is no such framework.
  std::function<std::optional<int>()> audio_preflight;
  // Asks the system-audio framework to show its prompt.
  std::function<void()> audio_request;
  // Asks for accessibility trust (the system's prompt).
  std::function<void()> prompt_accessibility;
  // Shows the permission guide with its number (1 accessibility, 2 microphone, 3 system audio,
  // 4 screen recording).
  std::function<void(std::uint8_t)> show_guide;
  // Starts the stale-entry reset of a list; the list's number goes on the channel when it is done.
  std::function<void(std::uint8_t, base::Sender<std::uint8_t>)> start_reset;
};

// The Linux privacy layer: guides that never find a settings window, resets that complete at once.
Privacy linux_privacy();

// What the window host reaches of the system; tests replace each part.
struct HostServices {
  Privacy privacy = linux_privacy();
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
  // The calendar bridge, and the "calendars" folder where the user puts exported calendars.
  const calendar::Bridge* calendar = nullptr;
  std::function<base::Result<std::filesystem::path>()> calendars_folder;
  // Records "meetings.calendar.connected" in "settings.json" and asks the runtime to reload.
  std::function<base::Result<void>()> save_calendar_connected;
  // The transcripts folder: the configured one, else the default meetings folder.
  std::function<std::filesystem::path()> transcripts_folder;
  // Opens a file in its application (the desktop's opener).
  std::function<base::Result<void>(const std::filesystem::path&)> open_file;
  // Runs one folder chooser on the calling thread (a worker of the host's) and sends its outcome.
  std::function<kivra::file_dialog::Answer(const kivra::file_dialog::DialogRequest&)> run_chooser;
  // Stores a chosen folder in "settings.json" (0 the transcripts folder, 1 the captures folder) and
  // asks the runtime to reload the settings when it runs.
  std::function<base::Result<void>(std::uint8_t, const std::filesystem::path&)> save_folder;
  // The input sources to offer: the display's groups while the language follows the layout,
  // else none.
  std::function<std::vector<kivra_ui::host::HostRecord::InputSource>()> input_sources;
  // "live.ndjson" in the app data folder's "logs".
  std::function<std::optional<std::filesystem::path>()> event_log_path;
  // The shell's wake rule for the main loop.
  std::function<void()> wake_main_loop;
};

// The running app's services: the published shell handle, the autostart entry, the probes.
HostServices system_host_services(const kivra::app::AppHandle& app);

// The status the settings show for an access answer: 3 when granted or full access, 2 for an
// undetermined answer without an error, else the bridge's code (above 4 counts as 2).
std::uint8_t calendar_status_shown(std::int32_t status, bool granted, bool has_error);
// A coming event as the settings list it, against the wall clock's `now_ms`.
kivra_ui::host::HostRecord::CalendarEventRow calendar_event_row(const calendar::UpcomingMeeting& event, std::int64_t now_ms);

class MacosHost final : public kivra_ui::host::WindowHost {
 public:
  MacosHost(kivra_ui::host::WakeCallback wake, HostServices services);
  MacosHost(const MacosHost&) = delete;
  MacosHost& operator=(const MacosHost&) = delete;
  ~MacosHost() override;

  std::optional<std::string> handle(const kivra_ui::host::HostRequest& request) override;
  bool sync(kivra_ui::host::HostRecord& record) override;
  std::optional<kivra_ui::meetings_host::MeetingsAnswer> poll_meetings(const std::optional<std::string>& open,
                                                                       std::string_view search) override {
    return meetings_feed_.poll(open, search);
  }
  std::string meetings_searched() const override { return meetings_feed_.searched(); }
  bool meetings_read_ahead() const override { return true; }
  std::vector<desktop::onboarding::PracticeInput> poll_onboarding(bool active) override;

  // The launch-at-login link: sends a request byte unless one is in flight, in which case an
  // on/off value waits as the next wanted one. An answer text when the worker cannot be reached.
  std::optional<std::string> request_login_item(std::uint8_t kind);

 private:
  // When the user last asked for a list's permission and what the stale detection saw since.
  struct PermissionTimer {
    std::optional<std::chrono::steady_clock::time_point> requested_at;
    bool seen = false;
    std::optional<std::chrono::steady_clock::time_point> seen_at;
    bool stale = false;
  };

  // The bridge's answer to an access request.
  struct AccessAnswer {
    std::int32_t status = 0;
    bool granted = false;
    std::optional<std::string> error;
  };
  struct CalendarState {
    bool settings_opened = false;
    std::optional<base::Receiver<AccessAnswer>> access_request;
    std::optional<std::string> error_text;
    std::uint8_t last_status = 255;
    // The reader: woken by the host while it lives, it answers with a snapshot of the calendars
    // and the coming events.
    std::optional<base::Sender<calendar::Wake>> reader_wake;
    std::optional<base::Receiver<calendar::CalendarViewSnapshot>> reader_answers;
    // Joined when the host goes, after the wake sender is dropped: a reader left running past
    // the host could still be reading the settings while the process tears them down.
    std::jthread reader;
  };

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
  void calendar_request(const kivra_ui::host::HostRequest& request);
  std::optional<std::string> meetings_request(const kivra_ui::host::HostRequest& request);
  // Starts adding a saved speaker from a recording, unless one is being added.
  std::optional<std::string> add_speaker(std::string name, const std::filesystem::path& recording);
  // Opens a folder chooser (0 transcripts, 1 annotations) unless one is open.
  void open_chooser(std::uint8_t which, std::string title, std::filesystem::path start);
  bool chooser_results(kivra_ui::host::HostRecord& record);
  // Opens the transcripts folder in the file manager; its failure becomes the folder error.
  void reveal_transcripts_folder(const std::filesystem::path& folder);
  // Saves a folder the user typed (made when missing) as the transcripts folder.
  void set_transcripts_folder(const std::string& typed);
  std::optional<std::string> make_folder(const std::filesystem::path& folder);
  bool calendar_sync(kivra_ui::host::HostRecord& record);
  void start_calendar_reader();
  bool reader_answers(kivra_ui::host::HostRecord& record);
  std::chrono::steady_clock::time_point now() const;
  void stamp(std::uint8_t list);
  // The system-audio framework's prompt: whether it shows one now.
  bool audio_capture_permission();
  void show_guide(std::uint8_t guide) const;
  void reset_completed(std::uint8_t list);
  std::vector<std::uint8_t> stale_lists(std::uint32_t setup_bytes, bool system_audio, bool screen);

  kivra_ui::host::WakeCallback wake_;
  HostServices services_;
  LoginLink login_;
  CalendarState calendar_;
  std::array<bool, 4> reset_running_{};
  std::array<PermissionTimer, 4> timers_{};
  std::optional<base::Sender<std::uint8_t>> reset_sender_;
  std::optional<base::Receiver<std::uint8_t>> reset_completions_;
  // The app asked the system-audio framework in this run (cleared when a reset of list 2 ends).
  bool asked_system_audio_ = false;
  std::optional<std::string> captures_folder_error_;
  std::optional<std::string> transcripts_folder_error_;
  std::array<std::optional<base::Receiver<kivra::file_dialog::Answer>>, 2> choosers_;
  // The opener's failure to show the transcripts folder, once it answered (empty: it opened it).
  std::optional<base::Receiver<std::string>> transcripts_reveal_;
  bool playback_started_ = false;
  bool captures_folder_changed_ = false;
  std::chrono::steady_clock::time_point next_check_{};
  // The meetings folder, read on a thread of its own: constructed with the wake it runs.
  kivra_ui::meetings_host::FeedWorker meetings_feed_;
  kivra_ui::practice::HostPractice practice_;
};

class ShortcutMonitor;

class ShellMainHost final : public kivra_ui::host::MainHost {
 public:
  ShellMainHost(kivra_ui::host::WakeCallback wake, std::optional<ShellHandle> shell);
  ~ShellMainHost() override;
  ShellMainHost(const ShellMainHost&) = delete;
  ShellMainHost& operator=(const ShellMainHost&) = delete;
  std::optional<base::Report> handle(const kivra_ui::host::ShellRequest& request) override;
  kivra_ui::host::CaptureEvent take_recorder_event() override;

  // The app's event filter while a shortcut is recorded: whether the window event is swallowed.
  bool filter(const kivra::window::WindowEvent& event);

 private:
  void stop_recording();

  kivra_ui::host::WakeCallback wake_;
  std::optional<ShellHandle> shell_;
  std::shared_ptr<ShortcutMonitor> recorder_;
};

// Attaches the running app's hosts to the main window's state, on the window's thread in the
// app's first turn. Once per process: a later call attaches nothing new.
void attach_window_hosts(const kivra::app::AppHandle& app);

}  // namespace tavrin::desktop_shell::window
