#pragma once
// What the meeting watcher tells the app, in the order of their tags.

#include <string>
#include <variant>
#include <vector>

#include "calendar/upcoming.hpp"
#include "meeting/manifest.hpp"
#include "meeting/watcher/call_app.hpp"

namespace tavrin::meeting::watcher {

namespace event {
struct CallOffer {
  DetectedCall call;
};
struct ReminderShown {
  calendar::UpcomingMeeting reminder;
  bool always_record = false;
};
struct ReminderHidden {
  std::string key;
};
struct MeetingStarting {};
struct MeetingRecording {
  std::string meeting_id;
  std::string title;
  bool started_automatically = false;
};
struct TitleChanged {
  std::string title;
};
struct Chapters {
  std::vector<meeting::Chapter> chapters;
};
struct Relay {
  std::string text;
};
struct Stopping {};
struct CallEnded {
  std::string app_name;
  bool will_stop = false;
};
struct MeetingFinished {
  meeting::MeetingManifest manifest;
};
struct MeetingFailed {
  std::string title;
  std::string message;
};
struct NotesStarted {};
}  // namespace event
using WatcherEvent =
    std::variant<event::CallOffer, event::ReminderShown, event::ReminderHidden, event::MeetingStarting,
                 event::MeetingRecording, event::TitleChanged, event::Chapters, event::Relay, event::Stopping,
                 event::CallEnded, event::MeetingFinished, event::MeetingFailed, event::NotesStarted>;

}  // namespace tavrin::meeting::watcher
