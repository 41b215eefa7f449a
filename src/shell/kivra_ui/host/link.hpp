#pragma once
// The main window's two links to the running app. The window never calls the app's workers
// itself: it describes what it wants as a request and hands it to a link, which drops it (no
// host), keeps it in order (queued) or hands it to the attached host. The host link carries the
// window models' requests to the window host; the shell link carries the shell's requests (the
// settings reload, shortcut recording, the updater) to the main host.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app_settings/hotkeys/hotkeys.hpp"
#include "base/report.hpp"

namespace tavrin::kivra_ui::host {

// A window model's request: the kind byte first, then what the kind carries.
struct HostRequest {
  HostRequest() = default;
  explicit HostRequest(std::uint8_t kind, std::uint8_t sub_kind = 0, std::string text = {})
      : kind(kind), sub_kind(sub_kind), text(std::move(text)) {}
  std::uint8_t kind = 0;
  std::uint8_t sub_kind = 0;
  std::string text;
  friend bool operator==(const HostRequest&, const HostRequest&) = default;
};

// The kinds that the main window sends through its main model.
inline constexpr std::uint8_t HUD_PREVIEW = 7;      // entering the HUD lab, with its tuning
inline constexpr std::uint8_t HUD_RESET = 9;        // leaving the HUD lab
inline constexpr std::uint8_t FOLDER_REQUEST = 11;  // sub-kind 0: the Screen recording pane shows
inline constexpr std::uint8_t BROWSER_CONTROL = 12; // pause-browser was switched on

// The part of the window's model that the host reads and writes when it syncs.
struct HostRecord {
  std::uint8_t launch_at_login = 255;
  std::uint8_t launch_at_login_wanted = 2;
  // The permissions as the main model reports them: whether it reports them at all, the
  // dictation permissions' state byte, whether system audio is granted, and the screen
  // permission's two granted flags once it is known.
  bool permission_report = false;
  std::uint8_t permission_state = 0;
  bool system_audio_granted = false;
  std::optional<std::pair<bool, bool>> screen_granted;
  // The permission steps the window lists (1 dictation, 2 meeting audio, 3 screen recording).
  std::vector<std::uint8_t> permission_steps;
};

// What the shell reports while a shortcut is being recorded: nothing; the held modifiers; cancelled;
// a message; a recorded shortcut with or without a key.
struct CaptureEvent {
  enum class Kind : std::uint8_t { nothing, held, cancelled, message, recorded } kind = Kind::nothing;
  app_settings::hotkeys::Hotkey shortcut;  // held: its modifiers only
  std::string text;                        // the message
  friend bool operator==(const CaptureEvent&, const CaptureEvent&) = default;
};

// The window host's operations, in their order.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // Carries the request out; a text is a user-facing message of failure.
  virtual std::optional<std::string> handle(const HostRequest& request) = 0;
  // Delivers the host's news into the record; whether it changed it.
  virtual bool sync(HostRecord& record) = 0;
};

// A shell request: the settings changed on disk, start or stop recording a shortcut (slot 0 to
// 6), change the transcription language, start or stop listening, start the browser sign-in (a
// language code), or hand an update-channel change to the updater.
struct ShellRequest {
  enum class Kind : std::uint8_t {
    settings_changed,
    start_recording_shortcut,
    stop_recording_shortcut,
    change_transcription_language,
    start_listening,
    stop_listening,
    start_browser_sign_in,
    updater,
  };
  ShellRequest() = default;
  explicit ShellRequest(Kind kind, std::uint8_t slot = 0, std::string text = {})
      : kind(kind), slot(slot), text(std::move(text)) {}
  Kind kind = Kind::settings_changed;
  std::uint8_t slot = 0;
  std::string text;
  friend bool operator==(const ShellRequest&, const ShellRequest&) = default;
};

// The host of the shell link.
class MainHost {
 public:
  virtual ~MainHost() = default;
  virtual std::optional<base::Report> handle(const ShellRequest& request) = 0;
  // The next event of a running shortcut recording, or nothing.
  virtual CaptureEvent take_recorder_event() = 0;
};

// A link over a host type and its request type: no host (requests dropped), queued (kept in
// sending order until a host attaches) or attached.
template <class Derived, class Host, class Request>
struct Link {
  struct Unavailable {};
  using Queue = std::vector<Request>;
  using Attached = std::shared_ptr<Host>;
  std::variant<Unavailable, Queue, Attached> form;

  static Derived unavailable() { return of(Unavailable{}); }
  static Derived queued() { return of(Queue{}); }
  static Derived attached(Attached host) { return of(std::move(host)); }

  bool is_attached() const { return std::holds_alternative<Attached>(form); }
  bool is_queued() const { return std::holds_alternative<Queue>(form); }
  Host* host() const {
    const auto* attached = std::get_if<Attached>(&form);
    return attached ? attached->get() : nullptr;
  }
  const Queue* queue() const { return std::get_if<Queue>(&form); }

 private:
  template <class Form>
  static Derived of(Form value) {
    Derived link;
    link.form = std::move(value);
    return link;
  }
};

using WakeCallback = std::shared_ptr<const std::function<void()>>;

// The host link: `send` drops, appends, or returns the host's answer.
struct HostLink : Link<HostLink, WindowHost, HostRequest> {
  std::optional<std::string> send(HostRequest request);
};

// The shell link: `send` drops, appends, or returns the main host's error.
struct ShellLink : Link<ShellLink, MainHost, ShellRequest> {
  std::optional<base::Report> send(ShellRequest request);
};

}  // namespace tavrin::kivra_ui::host
