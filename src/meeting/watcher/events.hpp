#pragma once
// What the meeting watcher tells the app, in the order of their tags. Only the events that
// waiting control requests are answered from carry their fields here; the others are known by
// their tag alone until the watcher sends them.

#include <cstdint>
#include <string>
#include <variant>

#include "meeting/manifest.hpp"

namespace tavrin::meeting::watcher {

namespace event {
struct MeetingRecording {  // tag 4
  std::string meeting_id;
  std::string title;
  bool started_automatically = false;
};
struct Stopping {};  // tag 8
struct MeetingFinished {  // tag 10
  MeetingManifest manifest;
};
struct MeetingFailed {  // tag 11
  std::string title;
  std::string message;
};
// Any other event (call offers, reminders, title changes, chapters, notes, ...), by its tag.
struct Other {
  std::uint8_t tag = 0;
};
}  // namespace event

using WatcherEvent =
    std::variant<event::MeetingRecording, event::Stopping, event::MeetingFinished, event::MeetingFailed, event::Other>;

}  // namespace tavrin::meeting::watcher
