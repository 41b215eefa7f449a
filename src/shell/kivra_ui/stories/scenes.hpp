#pragma once
// The main window's preview scenes: named window states built from sample data, which the
// tooling's "--scene" runs, snapshots and the playground show without touching the user's files or
// a running app. The registry keeps them in one fixed order; the playground browses them in its
// own order under title paths ("Window/General/Settings").

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/calendar_info.hpp"
#include "desktop/runtime_handle.hpp"
#include "history/document.hpp"
#include "kivra/playground/named_scene.hpp"
#include "kivra_ui/stories/meeting_samples.hpp"
#include "kivra_ui/window_state.hpp"

namespace kivra::app {
class SceneState;
}

namespace tavrin::kivra_ui::inline stories::scenes {

// Replaces the window state with the scene's own, built afresh (the old state is dropped).
using BuildScene = void (*)(DesktopWindowState& state);

struct SceneEntry {
  std::string_view id;
  BuildScene build = nullptr;
};

struct StoryTitle {
  std::string_view id;
  std::string_view title;
};

inline constexpr std::size_t STORY_COUNT = 126;
inline constexpr std::size_t SCENE_COUNT = STORY_COUNT + 1;
extern const std::array<StoryTitle, STORY_COUNT> STORY_ORDER;
// Every scene in the registry's order: "live" and the 126 stories of the order table.
extern const std::array<SceneEntry, SCENE_COUNT> SCENES;

// The registry's entry of that name (same bytes); none for another name.
const SceneEntry* find_scene(std::string_view name);

// The scenes of those names, in the order given, as Kivra's tooling takes them (each builds its
// state into the app's window state); a name without a scene is left out.
std::vector<kivra::playground::NamedScene<kivra::app::SceneState>> kivra_scenes(std::span<const std::string> names);

// The story's position in the order table; 126 for an id that is not in it.
std::size_t story_position(std::string_view id);

struct PlaygroundStory {
  std::string title;
  BuildScene build = nullptr;
};

// The registry's stories without "live", in browsing order (unlisted ids last, in registry
// order, titled by their ids).
std::vector<PlaygroundStory> order_stories(std::span<const SceneEntry> registry);
// The shared list for SCENES, built on the first call.
const std::vector<PlaygroundStory>& playground_stories();

// ---- Sample data (literal texts, not translated).

// The sample conversation's ten lines, shared by the sample meetings.
std::vector<meeting_samples::SampleLine> sample_conversation();

// One sample meeting: duration minutes × 60 000 + 20 000 ms, opening the meeting's folder
// ("…/meetings/{id}"); complete_final and finished_with_audio exactly for status 3.
meetings_host::MeetingListItem sample_item(std::string_view id, std::string_view title, std::uint8_t status,
                                           std::string_view day, std::string_view clock, std::uint64_t minutes);
// The four sample meetings ("preview-live" recording first), "preview-notes" selected.
meetings::MeetingsPaneState sample_meetings();

struct UpcomingMeeting {
  std::string title;
  std::string when;
  std::optional<bool> flag;
  friend bool operator==(const UpcomingMeeting&, const UpcomingMeeting&) = default;
};
struct SampleCalendars {
  std::vector<calendar::CalendarInfo> calendars;
  std::vector<UpcomingMeeting> upcoming;
  bool connecting = false;
  std::uint8_t access = 3;  // full access
};
SampleCalendars sample_calendars();

// A sample dictation, recorded `minutes` minutes and 30 seconds before `now_ms`.
::tavrin::history::HistoryEntry sample_history_entry(std::uint64_t now_ms, std::uint64_t id, std::uint64_t minutes,
                                           std::string heard, std::string final_text,
                                           std::optional<std::string> application);
// Installs the three sample dictations, newest first, as the pane's loaded history.
void sample_history(HistoryPane& pane);

// The English sample window over default settings with F12 as the dictation shortcut, a pending
// desktop link, and a runtime status as the running app would answer it with these portal
// shortcuts.
DesktopWindowState sample_model(std::vector<desktop::PortalShortcut> portal);
// The sample model with the portal's two shortcuts (F12 for dictation, Ctrl+Alt+V for paste last).
DesktopWindowState sample_shortcuts_model();

// ---- Scene states.

// The running app's desktop host, as the "live" scene connects to it: none while no app runs in
// this process or it has not offered one.
std::shared_ptr<DesktopHost> live_desktop_host();
// Offers the host that `live_desktop_host` hands out (none withdraws it). The app sets it when
// its main window's hosts attach; it is held weakly, so it is handed out only while they live.
void set_live_desktop_host(std::shared_ptr<DesktopHost> host);

// "live": the settings file's state (read only) waiting up to `wait_s` for the running app's
// status, polled every 25 ms through `poll`, with `sleep` between the polls. Once the app answers,
// the desktop link is attached to the host `connect` gives (a preview still never writes the
// settings file); without an answer the window says the runtime is not running.
struct LiveWait {
  std::shared_ptr<const desktop::RuntimeStatus> (*poll)() = &desktop::runtime_handle;
  std::shared_ptr<DesktopHost> (*connect)() = &live_desktop_host;
  void (*sleep)(double seconds) = nullptr;  // none: the real clock
  double wait_s = 5;
};
void live_scene(DesktopWindowState& state, const LiveWait& wait);

// Moves every known call app whose policy is `from` (an app without an entry counts as never
// offered) to `to`, and commits the settings; a preview's commit writes nothing.
void set_call_policies(DesktopWindowState& state, app_settings::MeetingPolicy from, app_settings::MeetingPolicy to);

// Where the sample recording of "linux-settings-mic-level" is read from, and that scene over the
// recording at `sample` (a missing file leaves the meter without samples).
std::filesystem::path mic_level_sample();
void mic_level_scene(DesktopWindowState& state, const std::filesystem::path& sample);

}  // namespace tavrin::kivra_ui::stories::scenes
