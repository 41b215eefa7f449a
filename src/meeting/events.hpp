#pragma once
// The messages between the meeting machinery and the app shell: the events the meeting side
// reports on the meeting events channel, and the commands the shell sends it. The shell reads
// only the variants it acts on; the meeting watcher fills in what the others carry.

#include <cstdint>
#include <string>
#include <variant>

namespace tavrin::meeting {

namespace event {
struct Starting {
  friend bool operator==(const Starting&, const Starting&) = default;
};
struct Started {
  std::string title;
  std::string detail;  // kept by the shell, not read
  friend bool operator==(const Started&, const Started&) = default;
};
struct TitleChanged {
  std::string title;
  friend bool operator==(const TitleChanged&, const TitleChanged&) = default;
};
struct Transcribing {
  friend bool operator==(const Transcribing&, const Transcribing&) = default;
};
struct Finished {
  std::string meeting;  // the finished meeting's id
  friend bool operator==(const Finished&, const Finished&) = default;
};
struct Failed {
  std::string title;
  std::string error;
  friend bool operator==(const Failed&, const Failed&) = default;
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
}  // namespace event

using MeetingEvent = std::variant<event::Starting, event::Started, event::TitleChanged, event::Transcribing,
                                  event::Finished, event::Failed, event::Notice, event::NotesUnavailable>;

namespace command {
struct Start {
  std::string title;
};
struct StartInPerson {
  std::string title;
};
struct Stop {};
struct Summarize {
  std::string meeting;
};
struct TranscribeAgain {
  std::string meeting;
};
}  // namespace command

using MeetingCommand =
    std::variant<command::Start, command::StartInPerson, command::Stop, command::Summarize, command::TranscribeAgain>;

// A request of a meeting capsule's buttons to the meeting side.
struct CapsuleRequest {
  std::uint8_t kind = 0;
};

}  // namespace tavrin::meeting
