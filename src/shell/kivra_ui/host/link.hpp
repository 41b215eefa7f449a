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
#include "calendar/calendar_info.hpp"
#include "desktop/onboarding.hpp"
#include "kivra_ui/meetings_host/meetings_host.hpp"

namespace tavrin::kivra_ui::host {

// A window model's request: the kind byte first, then what the kind carries. `value` is the
// permission list of kind 0, the wanted launch-at-login value of kind 2 and the phase of kind 7;
// `text` is the tuning's JSON of kinds 7, 8 and 10 and the meetings request of kind 4.
struct HostRequest {
  HostRequest() = default;
  explicit HostRequest(std::uint8_t kind, std::uint8_t sub_kind = 0, std::string text = {})
      : kind(kind), sub_kind(sub_kind), text(std::move(text)) {}
  static HostRequest with_value(std::uint8_t kind, std::uint8_t sub_kind, std::uint8_t value) {
    HostRequest request(kind, sub_kind);
    request.value = value;
    return request;
  }
  std::uint8_t kind = 0;
  std::uint8_t sub_kind = 0;
  std::string text;
  std::uint8_t value = 0;
  // The meetings requests' second text (a new title) and number (a playback position in ms).
  std::string detail;
  std::uint64_t number = 0;
  friend bool operator==(const HostRequest&, const HostRequest&) = default;
};

// The kinds that the main window sends through its main model.
inline constexpr std::uint8_t PERMISSION = 0;       // sub-kind 0 microphone, 1 guide, 2 reset, 3+ restart
inline constexpr std::uint8_t SYSTEM_AUDIO = 1;
inline constexpr std::uint8_t LAUNCH_AT_LOGIN = 2;  // value: 0 off, 1 on
inline constexpr std::uint8_t LOGIN_ITEMS = 3;      // open the login items settings
inline constexpr std::uint8_t MEETINGS = 4;
inline constexpr std::uint8_t CALENDAR = 5;         // sub-kind 0 connect, 1 open the settings
inline constexpr std::uint8_t RESTART = 6;          // restart after a permission change
inline constexpr std::uint8_t HUD_PREVIEW = 7;      // entering the HUD lab, with its tuning
inline constexpr std::uint8_t HUD_TUNING = 8;       // a tuning for the live HUD
inline constexpr std::uint8_t HUD_SAVE = 10;        // save a tuning
inline constexpr std::uint8_t HUD_RESET = 9;        // leaving the HUD lab
inline constexpr std::uint8_t FOLDER_REQUEST = 11;  // sub-kind 0: the Screen recording pane shows; 1 and 2
                                                    // reveal or choose the captures folder, 15 and 16 the
                                                    // transcripts folder
inline constexpr std::uint8_t BROWSER_CONTROL = 12; // pause-browser was switched on

// The sub-kinds of CALENDAR and FOLDER_REQUEST, and PERMISSION's restart.
inline constexpr std::uint8_t CALENDAR_CONNECT = 0;
inline constexpr std::uint8_t CALENDAR_SETTINGS = 1;
inline constexpr std::uint8_t FOLDER_PANE_SHOWN = 0;
inline constexpr std::uint8_t FOLDER_REVEAL_CAPTURES = 1;
inline constexpr std::uint8_t FOLDER_CHOOSE_CAPTURES = 2;
inline constexpr std::uint8_t FOLDER_REVEAL_TRANSCRIPTS = 15;
inline constexpr std::uint8_t FOLDER_CHOOSE_TRANSCRIPTS = 16;
inline constexpr std::uint8_t FOLDER_SET_TRANSCRIPTS = 17;  // text: the folder the user typed
inline constexpr std::uint8_t PERMISSION_RESTART = 3;

// The meetings window's requests (kind 4), by sub-kind; `text` carries the meeting's identifier,
// the path to open or the speaker's name, `value` 1 asks to reveal a path rather than open it.
namespace meetings {
inline constexpr std::uint8_t START = 0;
inline constexpr std::uint8_t START_IN_PERSON = 1;
inline constexpr std::uint8_t STOP = 2;
inline constexpr std::uint8_t SUMMARIZE = 3;
inline constexpr std::uint8_t TRANSCRIBE_AGAIN = 4;
inline constexpr std::uint8_t OPEN_FILE = 5;
inline constexpr std::uint8_t CREATE_TRANSCRIPTS_FOLDER = 6;
inline constexpr std::uint8_t CHOOSE_TRANSCRIPTS_FOLDER = 7;
inline constexpr std::uint8_t SAVE_SPEAKER = 8;     // text: the meeting; detail: the speaker id; value: the source
inline constexpr std::uint8_t CHANGE_SPEAKER = 9;   // rename a saved speaker; text: its id, detail: the name
inline constexpr std::uint8_t FORGET_SPEAKER = 10;  // delete a saved speaker; text: its id, detail: its name
inline constexpr std::uint8_t ADD_SPEAKER = 11;     // text: the name, detail: the recording's path
inline constexpr std::uint8_t CANCEL_ADD_SPEAKER = 12;
inline constexpr std::uint8_t STOP_PLAYBACK = 13;
inline constexpr std::uint8_t UNDO = 14;
inline constexpr std::uint8_t DELETE = 15;    // text: the meeting
inline constexpr std::uint8_t RENAME = 16;    // text: the meeting, detail: the title
inline constexpr std::uint8_t PLAY = 17;      // text: the meeting, number: where to start
inline constexpr std::uint8_t PAUSE = 18;
inline constexpr std::uint8_t RESUME = 19;
inline constexpr std::uint8_t REVERT = 20;    // text: the meeting
inline constexpr std::uint8_t SET_LIVE_LANGUAGES = 21;  // text: the meeting; detail, number: the languages
inline constexpr std::uint8_t RENAME_SPEAKER = 22;  // text: the meeting; detail, number, value: the speaker's name
// Keep the saved speakers' unreadable file aside and start a new list (the user agreed).
inline constexpr std::uint8_t START_NEW_SPEAKERS = 23;
}  // namespace meetings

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

  // Launch at login: the switch's error text, and whether a request is in flight.
  std::optional<std::string> launch_at_login_error;
  bool launch_at_login_busy = false;
  // The permission lists (0 microphone, 1 accessibility, 2 system audio, 3 screen recording)
  // asked for so far without repeats, those the host judges stale, and those the window asks
  // the host to clean up.
  std::vector<std::uint8_t> requested_lists;
  std::vector<std::uint8_t> pending_lists;
  std::vector<std::uint8_t> cleanup_lists;
  // The setup word of the permission probes (bits 8-9 the microphone, 16-17 event posting).
  std::uint32_t setup_bytes = 0;
  bool screen_recording_granted = false;
  bool screen_recording_denied = false;
  // The system names the accessibility list other than "Accessibility".
  bool accessibility_name_localized = false;
  bool relaunch_failed = false;
  // The captures folder's last error; `captures_folder_read` is false until the host first read it.
  std::optional<std::string> captures_folder_error;
  bool captures_folder_read = false;
  std::optional<std::string> transcripts_folder_error;
  // The keyboard input sources the settings offer (while the language follows the layout), each
  // its identifier, shown name and languages, and the event log's path.
  struct InputSource {
    std::string id;
    std::string name;
    std::vector<std::string> languages;
    friend bool operator==(const InputSource&, const InputSource&) = default;
  };
  std::vector<InputSource> input_sources;
  std::optional<std::string> event_log_path;
  // The meetings pane's list changed on the host's side (an undo, a finished edit).
  bool meetings_changed = false;
  // The calendar connection: 0 not determined, 1 refused, 2 failed, 3 granted; its error text.
  std::uint8_t calendar_status = 0;
  std::optional<std::string> calendar_error;
  bool calendar_connecting = false;
  // The calendars the reader lists (the .ics files of the data folder's "calendars" on Linux).
  std::vector<calendar::CalendarInfo> calendars;
  // The coming calendar events as the settings list them: the shown title, "{day} · {clock}",
  // and the meeting app of the event's join link (255 without one).
  struct CalendarEventRow {
    std::string title;
    std::string subtitle;
    std::uint8_t provider = 255;
    friend bool operator==(const CalendarEventRow&, const CalendarEventRow&) = default;
  };
  std::vector<CalendarEventRow> upcoming;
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
  // The meetings feed: a new list or error text, none while nothing changed (a host that reads
  // no meetings folder never has one). `open` is the meeting the window shows, whose item carries
  // its whole transcript; `search` the window's search, lower-cased, which the items' transcript
  // hits answer once `meetings_searched` names it (within the poll, or at a later one when the
  // host searches on a thread of its own).
  virtual std::optional<meetings_host::MeetingsAnswer> poll_meetings(const std::optional<std::string>& open, std::string_view search) {
    (void)open;
    (void)search;
    return std::nullopt;
  }
  // The search, lower-cased, that the transcript hits of the feed's last items answer.
  virtual std::string meetings_searched() const { return {}; }
  // Whether the feed reads on a thread of its own, so that a poll never waits for the folder: the
  // window then polls once as soon as it shows, on any page, and the Meetings page finds its list
  // read when it opens.
  virtual bool meetings_read_ahead() const { return false; }
  // The onboarding practice's inputs for one update of the window: the dictation signals of the
  // event log written since the practice became `active` (the host's own reader, opened on first
  // use), and the listener's event-tap failure. A host that reads no event log has none.
  virtual std::vector<desktop::onboarding::PracticeInput> poll_onboarding(bool active) {
    static_cast<void>(active);
    return {};
  }
  // A transcript edit, saved through the store; a refusal's text.
  virtual std::optional<std::string> edit_transcript(const meetings_host::TranscriptEditRequest& request);
};

// A shell request: the settings changed on disk, start or stop recording a shortcut (slot 0 to
// 6), change the transcription language, start or stop listening, start the browser sign-in (a
// language code), hand an update-channel change to the updater, open the desktop's shortcut
// settings, or withdraw a prompt the host shows over the window.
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
    open_shortcut_settings,
    withdraw_host_prompt,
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
