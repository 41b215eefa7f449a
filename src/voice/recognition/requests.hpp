#pragma once
// What other threads ask the dictation controller. Nothing outside the controller's thread
// touches dictation state: each request carries its own one-shot reply, and the controller
// answers every request in the turn in which it reads it (a stop that waits for a transcript is
// answered once the transcript is known).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/channel.hpp"
#include "capture_host/report.hpp"
#include "dictation/queue.hpp"
#include "recognition/error.hpp"
#include "recognition/programmatic.hpp"

namespace tavrin::recognition {

struct ListenerReply {
  std::string message;
  bool changed = false;  // whether the request changed anything
  friend bool operator==(const ListenerReply&, const ListenerReply&) = default;
};
using ListenerAnswer = std::expected<ListenerReply, CodedError>;

// What the controller is doing, for the status answers of the control side.
struct ListenerStatus {
  enum class Dictation : std::uint8_t { shortcut = 0, programmatic = 1, idle = 2 };
  std::uint64_t jobs = 0;  // the dictation queue's jobs, read under its lock
  Dictation dictation = Dictation::idle;
  bool reopening = false;  // the audio owner is reopening the microphone
  friend bool operator==(const ListenerStatus&, const ListenerStatus&) = default;
};

// Programmatic dictation. A dictation is named by its id and its owner: the secret the
// requester handed over at the start (the local API's owner token). `source` names the client
// in the log and never matches anything.
namespace programmatic {
struct Start {
  base::Sender<LevelEvent> events;
  std::string source;
  std::string owner;
  base::OneshotSender<std::expected<ProgrammaticStarted, CodedError>> reply;
};
struct SubscribeAudio {
  base::Sender<std::vector<float>> audio;
  std::uint64_t dictation_id = 0;
  std::string owner;
  base::OneshotSender<std::expected<void, CodedError>> reply;
};
struct Stop {
  std::uint64_t dictation_id = 0;
  std::string owner;
  base::OneshotSender<ProgrammaticOutcome> reply;
};
struct Cancel {
  std::uint64_t dictation_id = 0;
  std::string owner;
  base::OneshotSender<std::expected<void, CodedError>> reply;
};
struct Renew {
  std::uint64_t dictation_id = 0;
  std::string owner;
  base::OneshotSender<std::expected<void, CodedError>> reply;
};
}  // namespace programmatic
using ProgrammaticRequest = std::variant<programmatic::Start, programmatic::SubscribeAudio, programmatic::Stop,
                                         programmatic::Cancel, programmatic::Renew>;

namespace request {
struct PasteLast {
  base::OneshotSender<ListenerAnswer> reply;
};
enum class DictationAction : std::uint8_t { start = 0, stop = 1, toggle = 2, cancel = 3 };
struct Dictation {
  DictationAction action = DictationAction::start;
  // Receives the transcript of the recording that this stop hands off.
  std::optional<base::OneshotSender<dictation::PrintReply>> print;
  base::OneshotSender<ListenerAnswer> reply;
};
struct Status {
  base::OneshotSender<ListenerStatus> reply;
};
// An annotate or capture command for the capture host, answered with its status report.
struct Capture {
  capture_host::CaptureRequest request;
  base::OneshotSender<std::expected<capture_host::CaptureReport, CodedError>> reply;
};
}  // namespace request

using ListenerRequest =
    std::variant<request::PasteLast, request::Dictation, request::Status, request::Capture, ProgrammaticRequest>;

// Room on the controller's request channel.
inline constexpr std::size_t kRequestCapacity = 32;

}  // namespace tavrin::recognition
