#pragma once
// What the meeting side tells the app, in the order of their tags: the watcher's own events
// first, then the two the shell's meeting worker adds (a notice for the main window, and a
// finished meeting whose notes worker could not start).

#include <string>
#include <variant>
#include <vector>

#include "calendar/upcoming.hpp"
#include "meeting/manifest.hpp"
#include "meeting/watcher/call_app.hpp"

namespace tavrin::meeting::watcher {

namespace event {
struct CallOffer {
  // Named after its calendar event when one matches; the event's attendees then come along.
  DetectedCall call;
  std::vector<std::string> attendees;
  friend bool operator==(const CallOffer&, const CallOffer&) = default;
};
struct ReminderShown {
  calendar::UpcomingMeeting reminder;
  bool always_record = false;
  friend bool operator==(const ReminderShown&, const ReminderShown&) = default;
};
struct ReminderHidden {
  std::string key;
  friend bool operator==(const ReminderHidden&, const ReminderHidden&) = default;
};
struct MeetingStarting {
  friend bool operator==(const MeetingStarting&, const MeetingStarting&) = default;
};
struct MeetingRecording {
  std::string meeting_id;
  std::string title;
  bool started_automatically = false;
  friend bool operator==(const MeetingRecording&, const MeetingRecording&) = default;
};
struct TitleChanged {
  std::string title;
  friend bool operator==(const TitleChanged&, const TitleChanged&) = default;
};
struct Chapters {
  std::vector<meeting::Chapter> chapters;
  friend bool operator==(const Chapters&, const Chapters&) = default;
};
struct Relay {
  std::string text;
  friend bool operator==(const Relay&, const Relay&) = default;
};
// The recording was told to stop, or capture ended and the final transcript is being made.
struct Stopping {
  friend bool operator==(const Stopping&, const Stopping&) = default;
};
struct CallEnded {
  std::string app_name;
  bool will_stop = false;
  friend bool operator==(const CallEnded&, const CallEnded&) = default;
};
struct MeetingFinished {
  meeting::MeetingManifest manifest;
  friend bool operator==(const MeetingFinished&, const MeetingFinished&) = default;
};
struct MeetingFailed {
  std::string title;
  std::string message;
  // The recording was saved whole; only its final transcript could not be made.
  bool recorded = false;
  friend bool operator==(const MeetingFailed&, const MeetingFailed&) = default;
};
struct NotesStarted {
  friend bool operator==(const NotesStarted&, const NotesStarted&) = default;
};
// A notice for the main window.
struct Notice {
  std::string title;
  std::string detail;
  friend bool operator==(const Notice&, const Notice&) = default;
};
// The notes worker of a finished meeting could not start.
struct NotesUnavailable {
  std::string meeting;
  friend bool operator==(const NotesUnavailable&, const NotesUnavailable&) = default;
};
// A finished meeting changed after the fact, as its notes job wrote it.
struct MeetingFinishedUpdate {
  meeting::MeetingManifest manifest;
  friend bool operator==(const MeetingFinishedUpdate&, const MeetingFinishedUpdate&) = default;
};
}  // namespace event
using WatcherEvent =
    std::variant<event::CallOffer, event::ReminderShown, event::ReminderHidden, event::MeetingStarting,
                 event::MeetingRecording, event::TitleChanged, event::Chapters, event::Relay, event::Stopping,
                 event::CallEnded, event::MeetingFinished, event::MeetingFailed, event::NotesStarted, event::Notice,
                 event::NotesUnavailable, event::MeetingFinishedUpdate>;

}  // namespace tavrin::meeting::watcher
