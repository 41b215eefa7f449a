#pragma once
// The local API's routes: the bearer token first, then the endpoint by method and path, its
// checks in a fixed order, and either a finished answer or an action that writes its own.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "local_api/http.hpp"
#include "local_api/meeting_events.hpp"
#include "local_api/server.hpp"

namespace tavrin::local_api {

struct Capabilities {
  std::vector<std::string> audio_formats{"audio/wav"};  // "audioFormats"
  bool partial_transcripts = false;                     // "partialTranscripts"
  bool service_capture = false;                         // "serviceCapture"
  bool developer_control = false;                       // "developerControl"
  bool control = false;
};
Capabilities capabilities(const Handlers& handlers);

enum class DictationSessionAction : std::uint8_t { Finish = 0, Cancel = 1, Levels = 2, Audio = 3, Heartbeat = 4 };

namespace action {
struct DeveloperControl {
  std::uint64_t declared = 0;
  std::vector<std::uint8_t> body;
};
struct Control {
  std::uint64_t declared = 0;
  std::vector<std::uint8_t> body;
};
struct DictationStart {
  std::uint64_t declared = 0;
  std::vector<std::uint8_t> body;
};
struct DictationSession {
  std::uint64_t id = 0;
  std::string token;
  DictationSessionAction action = DictationSessionAction::Finish;
};
struct MeetingEvents {
  meeting_events::Subscription subscription;
};
}  // namespace action
using Action = std::variant<action::DeveloperControl, action::Control, action::DictationStart,
                            action::DictationSession, action::MeetingEvents>;

using Routed = std::variant<http::Response, Action>;

Routed route(http::Request& request, Shared& shared);
// The checks of "/control" before its body is read.
std::variant<http::Response, action::Control> prepare_control(http::Request& request, bool has_handler);
// Runs a long action on the worker's thread; it writes its own answer to `connection`.
void run_action(int connection, Action action, Shared& shared);

// How long a relayed control request may wait for the app's answer.
std::chrono::milliseconds control_reply_allowance(const control::ControlRequest& request);

}  // namespace tavrin::local_api
