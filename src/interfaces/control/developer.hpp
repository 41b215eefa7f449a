#pragma once
// Developer control: a small command set beside the control protocol, posted to "/dev/control"
// by tools that inspect the running desktop app: is the main window open, put the dictation HUD
// into a look without dictating, open a pane of the main window, or play the meeting recorder
// so that the tray can be looked at in each phase.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/module_error.hpp"

namespace tavrin::control::developer {

enum class HudState : std::uint8_t { reset, recording, transcribing, processing };
// A set of its own, not the panes of "window-show".
enum class DeveloperPane : std::uint8_t { settings, history, hud_lab, meetings, activity };
// The recorder phases a stand-in meeting can be in.
enum class MeetingStage : std::uint8_t { idle, recording, transcribing };

std::string_view hud_state_name(HudState state);
std::string_view pane_name(DeveloperPane pane);          // "hud-lab"
std::string_view pane_variant_name(DeveloperPane pane);  // "HudLab"

namespace command {
struct Status {};
// What a listing may first wait for inside the app, up to `kSettleWait`: the window has taken
// at least `pointer_inputs` presses, releases and wheel steps, no input waits for its turn, and
// (while `resting`) nothing moves. A test that sent input then asks once instead of polling.
struct Settle {
  std::uint64_t pointer_inputs = 0;
  bool resting = true;
  friend bool operator==(const Settle&, const Settle&) = default;
};
// How long a settling listing waits before it answers the window as it stands: within the 2 s
// the local API gives the window's thread.
inline constexpr std::uint32_t kSettleWaitMs = 1500;
// The main window's keyed elements as it shows them now, or once it settles: a test seam of
// developer builds, which the shell answers on the window's thread; `carry_out` refuses it.
struct Elements {
  std::optional<Settle> settle{};
  // Only the elements with one of these keys; none: every keyed element. A test that looks for
  // one element spares the window the listing of all the others and their words.
  std::optional<std::vector<std::string>> keys{};
};
struct Hud {
  // None when only a language is given: the HUD keeps what it shows (a held dictation) and gets
  // the warning alone.
  std::optional<HudState> state = HudState::reset;
  // A test seam of developer builds: a spoken-language warning, heard in this language, given to
  // the hint after the state's messages.
  std::optional<std::string> language{};
};
struct ShowPane {
  DeveloperPane pane = DeveloperPane::settings;
};
struct MeetingChapter {
  std::string title;
  std::uint64_t start_ms = 0;
  friend bool operator==(const MeetingChapter&, const MeetingChapter&) = default;
};
// The shell follows it as it follows the recorder's events: recording starts (or retitles) a
// recording, idle ends it, transcribing stops it.
struct Meeting {
  MeetingStage stage = MeetingStage::idle;
  std::string title;
  // Recording: how long it has been recording by now; none keeps the start it has.
  std::optional<std::uint64_t> elapsed_ms;
  // Recording: its chapters so far; none keeps those it has.
  std::optional<std::vector<MeetingChapter>> chapters;
  friend bool operator==(const Meeting&, const Meeting&) = default;
};
// One request of the main window's models, handed to the window as its views hand it: a test
// seam of developer builds for the window's host.
struct WindowRequest {
  std::uint8_t kind = 0;
  std::uint8_t sub_kind = 0;
  std::uint8_t value = 0;
  std::string text;
  friend bool operator==(const WindowRequest&, const WindowRequest&) = default;
};
// Starts or stops recording the shortcut of a slot (0 dictation to 6 screenshot), as a click on
// its field in the settings does: a test seam of developer builds.
struct RecordShortcut {
  std::uint8_t slot = 0;
  friend bool operator==(const RecordShortcut&, const RecordShortcut&) = default;
};
}  // namespace command
using DeveloperCommand = std::variant<command::Status, command::Hud, command::ShowPane, command::Meeting,
                                      command::Elements, command::WindowRequest, command::RecordShortcut>;

namespace response {
struct Ok {};
struct State {
  bool window_open = false;
  std::optional<DeveloperPane> pane;
};
struct Error {
  std::string code;
  std::string message;
};
// One keyed element of the main window: its key path, its own key, role, text and its rectangle
// in window points.
struct Element {
  std::string key_path;
  std::string key;
  std::string role;
  std::string text;
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  friend bool operator==(const Element&, const Element&) = default;
};
// The listing with what a test waits on around its input: the presses, releases and wheel steps
// the window has taken, whether input taken still waits for its turn, and whether anything moves.
struct Elements {
  std::vector<Element> elements;
  std::uint64_t pointer_inputs = 0;
  bool input_pending = false;
  bool moving = false;
};
}  // namespace response
using DeveloperResponse = std::variant<response::Ok, response::State, response::Error, response::Elements>;

// A body that is no developer command; its text is for diagnostics only.
enum class ErrorKind : std::uint8_t { invalid };
using Error = base::ModuleError<ErrorKind>;

// One body: an object with "command" (a string) and the command's field exactly once, or the
// array form ["hud", "recording"]. The object form of "hud" may add "language", a language code
// ("de"). The object form of "elements" may add "settle", an object with "pointer_inputs" (a
// count) and "resting" (a boolean), both optional, and "keys", an array of keys to list. The meeting's field is an object: "stage" (idle, recording or transcribing), and for
// recording "title", "elapsed_ms" and "chapters" ([{"title", "start_ms"}]). The reason of a
// rejection is for diagnostics only.
std::expected<DeveloperCommand, Error> read_command(std::string_view body);
// Compact JSON, "status" first; "pane" always written; an element listing is
// {"status":"elements","elements":[{"key_path","key","role","text","rect":[x,y,width,height]}]}.
std::string to_json(const DeveloperResponse& response);

// The parts of the running app a developer command reaches.
struct DeveloperHost {
  std::function<bool()> window_open;
  // One HUD update: its kind and the values it carries.
  std::function<void(std::uint8_t kind, std::span<const float> values)> send_hud;
  // Queues a request for the main window to show the pane and wakes the window.
  std::function<void(DeveloperPane pane)> show_pane;
  // Plays the recorder's part for a stand-in meeting; none: "meeting-unavailable".
  std::function<void(const command::Meeting& meeting)> meeting{};
  // Applies a request to the main window's state; none: "window-request-unavailable".
  std::function<void(const command::WindowRequest& request)> window_request{};
  // Toggles the recording of a slot's shortcut in the main window; none: "window-request-unavailable".
  std::function<void(std::uint8_t slot)> record_shortcut{};
  // Gives the spoken-language hint a warning heard in the language `code`; none: nothing is heard.
  std::function<void(std::string_view code)> send_hud_language{};
};

DeveloperResponse carry_out(const DeveloperCommand& command, const DeveloperHost& host);

}  // namespace tavrin::control::developer
