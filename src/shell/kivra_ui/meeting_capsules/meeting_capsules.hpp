#pragma once
// The two meeting capsule overlays and what the meeting worker's events do to them: the offer of
// a detected call, a calendar reminder, a left call, an automatic start and a finished meeting
// on "Tavrin meeting" (420 × 64), the running recording on "Tavrin meeting recording"
// (640 × 48). Events arrive on the main thread through `on_event`; the time-outs, the reminder
// ticker and the transcript follower run on threads of their own and reach the scenes only
// through the generation counter, the followed slot and the overlays' handles.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/channel.hpp"
#include "kivra/overlay/overlay.hpp"
#include "kivra/platform/window_helpers.hpp"
#include "kivra_ui/meeting_capsules/capsule.hpp"
#include "meeting/events.hpp"
#include "meeting/stream/live_languages.hpp"

namespace kivra::app {
class App;
}

namespace tavrin::kivra_ui::meeting_capsules {

using CapsuleOverlay = kivra::overlay::OverlayHandle<MeetingCapsuleState>;

inline constexpr std::chrono::seconds OFFER_TIMEOUT{20};
inline constexpr std::chrono::seconds FINISHED_TIMEOUT{15};
inline constexpr std::chrono::seconds AUTOMATIC_TIMEOUT{10};
inline constexpr std::chrono::seconds REMINDER_TICK{5};
inline constexpr std::chrono::seconds FOLLOW_EVERY{1};

// The settings the capsules read at each event.
struct CapsuleSettings {
  bool show_recording_indicator = true;
  std::uint8_t corner = 0;  // any value above 3 counts as 0
  bool live_transcript = false;
  bool live_transcript_microphone = true;
  bool live_transcript_system = true;
  bool movable = false;  // the Labs gate movable_meeting_capsules
};

// What a capsule keeps clear of when it shows: the first screen's bounds and the main window's
// content area while it shows, both on the desktop.
struct Surroundings {
  kivra::platform::x11::Frame screen;
  std::optional<kivra::platform::x11::Frame> window;
  friend bool operator==(const Surroundings&, const Surroundings&) = default;
};

// Where a shown panel was put: its own corner, its size and what it kept clear of then.
struct Placed {
  std::uint8_t corner = 0;
  float width = 0;
  float height = 0;
  Surroundings around;
};

// What the dispatcher and its threads use; each defaults to the running app's own.
struct Services {
  std::function<CapsuleSettings()> settings;
  // Waits on a timer thread.
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<Clock::time_point()> now;
  std::function<std::int64_t()> wall_ms;
  // The meeting's live preview languages; none when no preview runs.
  std::function<std::optional<meeting::stream::LiveLanguages>(const std::string& meeting_id)> preview;
  // Where the capsules show; none (as in a hostless run): each goes to its corner as it is.
  std::function<std::optional<Surroundings>()> surroundings;
  // The meetings folder the follower reads; none: the app's.
  std::optional<std::filesystem::path> meetings;
};

struct Followed {
  std::mutex mutex;
  std::optional<std::string> meeting_id;
};

struct MeetingCapsules {
  CapsuleOverlay meeting;
  CapsuleOverlay recording;
  std::shared_ptr<std::atomic<std::uint64_t>> generation = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<Followed> followed = std::make_shared<Followed>();
  // The links each scene was made with, so the shell can connect them after creation.
  std::shared_ptr<Links> meeting_links;
  std::shared_ptr<Links> recording_links;
  std::shared_ptr<const Services> services;
  // The meeting panel's and the recording panel's last placement; main thread only.
  std::shared_ptr<std::array<std::optional<Placed>, 2>> placed = std::make_shared<std::array<std::optional<Placed>, 2>>();
};

// The pair over the given handles (hostless in tests) and links; the services' gaps are filled
// with the app's own.
MeetingCapsules make_capsules(CapsuleOverlay meeting, CapsuleOverlay recording, std::shared_ptr<Links> meeting_links,
                              std::shared_ptr<Links> recording_links, Services services);

// The two overlays as the running app makes them, their buttons sending to `commands`.
MeetingCapsules open_overlays(kivra::app::App& app, base::Sender<meeting::CapsuleRequest> commands);

// One worker event; main thread only. Events that are not the capsules' are ignored.
void on_event(MeetingCapsules& capsules, const meeting::MeetingEvent& event);

// Shows `content` on the meeting capsule, superseding every earlier timer; with a timeout the
// capsule clears itself unless something else was shown or hidden first.
void show(MeetingCapsules& capsules, MeetingCapsule content, std::optional<std::chrono::milliseconds> timeout);
void hide_recording(MeetingCapsules& capsules);
// Places the panels placed last again when the screen or the main window changed since (the
// window shown, hidden or moved); main thread only.
void keep_clear(MeetingCapsules& capsules);

// The placement of a capsule's panel: 40 + dy points from the top (corners 0, 1) or 36 - dy
// from the bottom (2, 3), 12 + dx from the left (1, 3) or 12 - dx from the right (0, 2).
kivra::overlay::placement::Anchored placement_of(std::uint8_t corner, float dx, float dy);
void place(kivra::overlay::OverlayHandleBase& overlay, std::uint8_t corner, float dx, float dy);

// Where a capsule panel of `width` × `height` shows for the chosen `corner`, clear of the main
// window: the chosen corner when the window leaves it free, else the first free one of the same
// edge's other end, the other edge's same side and the opposite corner, else just below, above,
// beside or before the window; the chosen corner when the window covers every one of them.
// `corner` is the one whose screen edge the collapsed capsule hugs.
struct Spot {
  std::uint8_t corner = 0;
  kivra::overlay::placement::Anchored at;
};
Spot clear_spot(std::uint8_t corner, float width, float height, const Surroundings& around);

// The in-call transcript follower of one recording: until `followed` holds another id, reads
// the meeting's lines every second and hands them with the new-turn count to the overlay.
void follow_transcript(std::string meeting_id, MeetingCapsules capsules);

}  // namespace tavrin::kivra_ui::meeting_capsules
