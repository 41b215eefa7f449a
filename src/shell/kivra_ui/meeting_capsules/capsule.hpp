#pragma once
// The scene of one meeting capsule overlay, what it shows, and its view. Both overlays ("Tavrin
// meeting" and "Tavrin meeting recording") run this state and view; the content decides what
// they show. The state changes only on the main thread, through the view's handlers and the
// closures queued on the overlay's handle.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app_settings/value_sets.hpp"
#include "base/channel.hpp"
#include "calendar/upcoming.hpp"
#include "kivra/el/el.hpp"
#include "meeting/events.hpp"
#include "meeting/manifest.hpp"
#include "meeting/transcript.hpp"

namespace kivra::el::tx {
class Tx;
}

namespace tavrin::kivra_ui::meeting_capsules {

using Clock = std::chrono::steady_clock;

namespace content {
struct Reminder {
  calendar::UpcomingMeeting reminder;
  bool record_automatically = false;
};
struct Offer {
  meeting::watcher::DetectedCall call;
};
struct LeftCall {
  std::string app;  // the call app's display name
  bool stops_soon = false;
};
struct Finished {
  std::shared_ptr<const meeting::MeetingManifest> manifest;
};
struct RecordingAutomatically {
  std::string name;
};
struct Recording {
  std::string id;
  std::string title;
  Clock::time_point started_at{};
  bool started_automatically = false;
  bool live = false;  // an in-call transcript exists
};
}  // namespace content
using MeetingCapsule = std::variant<content::Reminder, content::Offer, content::LeftCall, content::Finished,
                                    content::RecordingAutomatically, content::Recording>;

// The sample offer the settings show: Record on it starts nothing, its time-out sends nothing.
inline constexpr std::string_view PREVIEW_OFFER_ID = "preview";
inline constexpr std::chrono::milliseconds COPIED_FOR{1500};

// What a capsule's scene reaches outside itself; made once per overlay, shared by its copies.
struct Links {
  // The meeting worker's commands; a send to a worker that is gone is dropped.
  std::optional<base::Sender<meeting::CapsuleRequest>> commands;
  std::function<void(const std::string& key, const std::string& name, app_settings::MeetingPolicy)> provider_choice;
  std::function<void(std::uint8_t corner)> corner_changed;
  // The panel: hide it, set its width (the height stays), place it at a corner with an offset.
  std::function<void()> hide;
  std::function<void(float width)> resize;
  std::function<void(std::uint8_t corner, float dx, float dy)> place;
  // Reads the meeting's lines off the main thread for "Copy new"; none: the held lines are copied.
  std::function<void(const std::string& meeting_id)> read_new_lines;
  // Opens the meeting in the main window.
  std::function<void(const std::string& meeting_id)> open_meeting;
  // Shows the folder of a finished meeting's export.
  std::function<void(const std::filesystem::path&)> reveal;
  // The first screen's size in points; none: no screen is listed.
  std::function<std::optional<std::pair<float, float>>()> screen;
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  std::function<std::int64_t()> wall_ms;                    // none: the system clock
  std::function<std::uint64_t()> low_disk_free_bytes;       // none: the recorder's published value
  std::function<bool()> more_call_apps;                     // none: the Labs gate
};

struct MeetingCapsuleState {
  std::vector<meeting::TranscriptEntry> lines;
  bool copied_all = false;
  std::optional<Clock::time_point> copied_at;
  std::size_t new_lines = 0;
  bool copying_new = false;
  std::optional<MeetingCapsule> capsule;
  bool offer_expanded = false;
  bool copied_transcript = false;
  bool hovered = false;
  bool movable = false;
  std::uint8_t corner = 0;  // 0 top right, 1 top left, 2 bottom right, 3 bottom left
  std::shared_ptr<Links> links = std::make_shared<Links>();
};

// The element tree of the capsule: "empty" without content, else the pill of its content.
kivra::el::El view(MeetingCapsuleState& state, bool dark, float scale);

// The texts the view shows, for the handlers' logs and the tests.
std::string reminder_status(std::int64_t start_ms, std::int64_t now_ms);
std::string elapsed_text(Clock::duration elapsed);
// "Speaker {}" with the id's number, else "Me" or "Them" by track; a name wins.
std::string speaker_display_name(const meeting::TranscriptEntry& entry);

// The nominal half size of the capsule's content, as the drag's snapping measures it.
std::pair<float, float> half_size(const MeetingCapsuleState& state);
// The corner a drag that ended at (dx, dy) from `corner` lands in, on a screen of w × h points.
std::uint8_t corner_after_drag(std::uint8_t corner, std::pair<float, float> half, float dx, float dy, float w, float h);

// The handlers of the capsule's buttons, each over the capsule's state; a button pressed while
// its content is no longer shown does nothing, and `now` is read through the links. The offer:
// "offer-more" and "offer-cancel" widen it to 560 and narrow it to 420 points; "not-now" dismisses
// it; "never-offer" and "always-record" report the app's standing choice first; "record" and
// "always-record" clear it only when the worker took the command.
void offer_more_press(MeetingCapsuleState& state, kivra::el::tx::Tx& tx);
void offer_cancel_press(MeetingCapsuleState& state, kivra::el::tx::Tx& tx);
void not_now_press(MeetingCapsuleState& state, kivra::el::tx::Tx& tx);
void never_offer_press(MeetingCapsuleState& state, kivra::el::tx::Tx& tx);
void always_record_press(MeetingCapsuleState& state, kivra::el::tx::Tx& tx);
void record_press(MeetingCapsuleState& state, kivra::el::tx::Tx& tx);
// The buttons of a detected call (a calendar reminder here): each sends its command and closes.
enum class CallButton : std::uint8_t { join, join_record, record, not_now, dont_record };
void call_press(MeetingCapsuleState& state, kivra::el::tx::Tx& tx, CallButton button);
// The notice of a left call: "keep-recording" cancels a stop that is due, "stop-meeting" (and the
// automatic recording's "stop") stops and clears when the worker took it.
void keep_recording_press(MeetingCapsuleState& state, kivra::el::tx::Tx& tx);
void stop_and_transcribe_press(MeetingCapsuleState& state, kivra::el::tx::Tx& tx);
// The running recording: "stop" keeps the capsule until the worker hides it.
void stop_press(MeetingCapsuleState& state, kivra::el::tx::Tx& tx);
void open_press(MeetingCapsuleState& state, kivra::el::tx::Tx& tx);
void copy_new_press(MeetingCapsuleState& state, kivra::el::tx::Tx& tx);
void copy_all_press(MeetingCapsuleState& state, kivra::el::tx::Tx& tx);
// The finished meeting.
void copy_transcript_press(MeetingCapsuleState& state, kivra::el::tx::Tx& tx);
void reveal_transcript_press(MeetingCapsuleState& state, kivra::el::tx::Tx& tx);
void dismiss_press(MeetingCapsuleState& state, kivra::el::tx::Tx& tx);
void hover_changed(MeetingCapsuleState& state, bool hovered, kivra::el::tx::Tx& tx);
// The drag of the pill (meeting capsule, while movable) or the row (recording capsule).
void on_moved(MeetingCapsuleState& state, const kivra::el::Drag& drag, kivra::el::tx::Tx& tx);
// Copies the turns after the meeting's copy mark from `lines` (the "Copy new" road).
void copy_new_lines(MeetingCapsuleState& state, const std::string& meeting_id,
                    const std::vector<meeting::TranscriptEntry>& lines, kivra::el::tx::Tx& tx);

// The meeting worker's command, dropped when the worker is gone; true when it was taken.
bool send(const MeetingCapsuleState& state, meeting::CapsuleRequest command);

}  // namespace tavrin::kivra_ui::meeting_capsules
