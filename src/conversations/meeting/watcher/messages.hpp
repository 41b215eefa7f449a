#pragma once
// What the meeting watcher is told and what it tells: requests from the command side, commands
// from the user interface, events to the app, and the recorder's progress. The alternatives of
// each variant are in the order of their tags.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "calendar/upcoming.hpp"
#include "meeting/manifest.hpp"
#include "meeting/watcher/call_app.hpp"
#include "meeting/watcher/events.hpp"

namespace tavrin::meeting::watcher {

// --- Requests from the command side ----------------------------------------------------------
struct RecordRequest {
  std::optional<std::string> title;
  friend bool operator==(const RecordRequest&, const RecordRequest&) = default;
};
struct RecordInPersonRequest {
  std::optional<std::string> title;
  friend bool operator==(const RecordInPersonRequest&, const RecordInPersonRequest&) = default;
};
struct StopRequest {
  friend bool operator==(const StopRequest&, const StopRequest&) = default;
};
struct WriteNotesRequest {
  std::string meeting_id;
  friend bool operator==(const WriteNotesRequest&, const WriteNotesRequest&) = default;
};
struct TranscribeAgainRequest {
  std::string meeting_id;
  friend bool operator==(const TranscribeAgainRequest&, const TranscribeAgainRequest&) = default;
};
using WatcherRequest =
    std::variant<RecordRequest, RecordInPersonRequest, StopRequest, WriteNotesRequest, TranscribeAgainRequest>;

// --- Commands from the user interface ---------------------------------------------------------
namespace command {
struct Start {
  DetectedCall call;
};
struct None {};
struct DismissOffer {};
struct Stop {};
struct Relay {
  std::string text;
};
struct WriteNotes {
  std::string meeting_id;
};
struct RecordReminder {
  calendar::UpcomingMeeting reminder;
  bool join_too = false;
};
struct JoinReminder {
  calendar::UpcomingMeeting reminder;
};
struct DismissReminder {
  calendar::UpcomingMeeting reminder;
};
struct KeepRecording {};
// The offer capsule closed itself unanswered: the call counts as dismissed.
struct OfferTimedOut {};
}  // namespace command
using WatcherCommand =
    std::variant<command::Start, command::None, command::DismissOffer, command::Stop, command::Relay,
                 command::WriteNotes, command::RecordReminder, command::JoinReminder, command::DismissReminder,
                 command::KeepRecording, command::OfferTimedOut>;

// --- The recorder's progress ------------------------------------------------------------------
namespace recorder {
struct Started {
  std::string meeting_id;
  std::string title;
};
struct TitleChanged {
  std::string title;
};
struct Chapters {
  std::vector<meeting::Chapter> chapters;
};
// Capture has ended, on its own or after the stop flag; the final transcript is being made.
struct Transcribing {};
}  // namespace recorder
using RecorderEvent = std::variant<recorder::Started, recorder::TitleChanged, recorder::Chapters, recorder::Transcribing>;

inline constexpr std::size_t kRecorderEvents = 16;

// What a recording is started with.
struct CalendarData {
  std::string title;
  std::vector<std::string> attendees;
  friend bool operator==(const CalendarData&, const CalendarData&) = default;
};
struct MeetingStartRequest {
  std::string title;
  TitleSource title_source = TitleSource::call;
  std::optional<CalendarData> calendar;
  std::optional<std::string> app_name;
  std::optional<std::string> bundle_id;
  bool in_person = false;
  friend bool operator==(const MeetingStartRequest&, const MeetingStartRequest&) = default;
};

}  // namespace tavrin::meeting::watcher
