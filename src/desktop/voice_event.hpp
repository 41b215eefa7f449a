#pragma once
// The records of the event log "live.ndjson": one compact JSON object a line, tagged by "kind".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json.hpp"
#include "history/document.hpp"

namespace tavrin::desktop::events {

enum class ListenerState : std::uint8_t { sleeping, listening, dictating, transcribing, stopping };
constexpr auto json_words(base::json::For<ListenerState>) {
  return base::json::words<ListenerState>("ListenerState", "sleeping", "listening", "dictating", "transcribing",
                                          "stopping");
}
// Besides the plain word, an event log may hold a state as {"dictating": null} or
// {"dictating": {}} (the struct-variant form of another writer); nothing else reads.
base::json::Result<ListenerState> json_read(base::json::For<ListenerState>, const base::json::Node& node);

enum class TranscriptPhase : std::uint8_t { started, updated, completed };
constexpr auto json_words(base::json::For<TranscriptPhase>) {
  return base::json::words<TranscriptPhase>("TranscriptPhase", "started", "updated", "completed");
}

enum class DictationPhaseWord : std::uint8_t {
  started, discarded, cancelled, transcribing, pasted, printed, edited, voice_action, logged, repasted, meeting_pasted
};
constexpr auto json_words(base::json::For<DictationPhaseWord>) {
  return base::json::words<DictationPhaseWord>("DictationPhase", "started", "discarded", "cancelled", "transcribing",
                                               "pasted", "printed", "edited", "voice_action", "logged", "repasted",
                                               "meeting_pasted");
}

enum class CommandOutcomeWord : std::uint8_t { ignored, woke, slept, submitted, executed };
constexpr auto json_words(base::json::For<CommandOutcomeWord>) {
  return base::json::words<CommandOutcomeWord>("CommandOutcome", "ignored", "woke", "slept", "submitted", "executed");
}

// One of the words of W, or a failure with its message, written {"failed": message}.
template <class W>
struct WordOrFailure {
  W word{};
  std::optional<std::string> failed;  // when present, `word` means nothing

  static WordOrFailure failure(std::string message) { return {W{}, std::move(message)}; }
  bool is(W w) const { return !failed && word == w; }
  friend bool operator==(const WordOrFailure&, const WordOrFailure&) = default;
};
using DictationPhase = WordOrFailure<DictationPhaseWord>;
using CommandOutcome = WordOrFailure<CommandOutcomeWord>;

base::json::Result<DictationPhase> json_read(base::json::For<DictationPhase>, const base::json::Node& node);
base::json::Result<base::json::Value> json_write(base::json::For<DictationPhase>, const DictationPhase& phase);
base::json::Result<CommandOutcome> json_read(base::json::For<CommandOutcome>, const base::json::Node& node);
base::json::Result<base::json::Value> json_write(base::json::For<CommandOutcome>, const CommandOutcome& outcome);

namespace event {

using history::DictationProcessing;

struct SessionStarted {
  std::uint64_t timestamp_ms = 0;
  friend bool operator==(const SessionStarted&, const SessionStarted&) = default;
};
struct State {
  std::uint64_t timestamp_ms = 0;
  ListenerState state = ListenerState::sleeping;
  std::string device;
  friend bool operator==(const State&, const State&) = default;
};
struct Transcript {
  std::uint64_t timestamp_ms = 0;
  TranscriptPhase phase = TranscriptPhase::started;
  std::uint32_t latency_ms = 0;
  std::string text;
  friend bool operator==(const Transcript&, const Transcript&) = default;
};
struct Command {
  std::uint64_t timestamp_ms = 0;
  std::string heard;
  std::optional<std::string> command;
  CommandOutcome outcome;
  std::string context;
  friend bool operator==(const Command&, const Command&) = default;
};
struct Dictation {
  std::uint64_t timestamp_ms = 0;
  DictationPhase phase;
  std::string text;
  std::optional<DictationProcessing> processing;
  std::optional<std::string> reason;
  friend bool operator==(const Dictation&, const Dictation&) = default;
};
struct Context {
  std::uint64_t timestamp_ms = 0;
  std::optional<std::string> application;
  friend bool operator==(const Context&, const Context&) = default;
};
struct ApiServerStarted {
  std::uint64_t timestamp_ms = 0;
  std::uint16_t port = 0;
  friend bool operator==(const ApiServerStarted&, const ApiServerStarted&) = default;
};
struct ApiServerStopped {
  std::uint64_t timestamp_ms = 0;
  friend bool operator==(const ApiServerStopped&, const ApiServerStopped&) = default;
};
struct ApiAuthFailed {
  std::uint64_t timestamp_ms = 0;
  std::string method;
  std::string path;
  friend bool operator==(const ApiAuthFailed&, const ApiAuthFailed&) = default;
};

constexpr auto json_record(base::json::For<SessionStarted>) {
  return base::json::record<SessionStarted>(
      "SessionStarted", base::json::field("timestamp_ms", &SessionStarted::timestamp_ms).required());
}
constexpr auto json_record(base::json::For<State>) {
  using base::json::field;
  return base::json::record<State>("State", field("timestamp_ms", &State::timestamp_ms).required(),
                                   field("state", &State::state).required(),
                                   field("device", &State::device).required());
}
constexpr auto json_record(base::json::For<Transcript>) {
  using base::json::field;
  using T = Transcript;
  return base::json::record<T>("Transcript", field("timestamp_ms", &T::timestamp_ms).required(),
                               field("phase", &T::phase).required(), field("latency_ms", &T::latency_ms).required(),
                               field("text", &T::text).required());
}
constexpr auto json_record(base::json::For<Command>) {
  using base::json::field;
  using C = Command;
  return base::json::record<C>("Command", field("timestamp_ms", &C::timestamp_ms).required(),
                               field("heard", &C::heard).required(), field("command", &C::command),
                               field("outcome", &C::outcome).required(), field("context", &C::context));
}
constexpr auto json_record(base::json::For<Dictation>) {
  using base::json::field;
  using D = Dictation;
  return base::json::record<D>("Dictation", field("timestamp_ms", &D::timestamp_ms).required(),
                               field("phase", &D::phase).required(), field("text", &D::text),
                               field("processing", &D::processing).skip_if_none(),
                               field("reason", &D::reason).skip_if_none());
}
constexpr auto json_record(base::json::For<Context>) {
  using base::json::field;
  return base::json::record<Context>("Context", field("timestamp_ms", &Context::timestamp_ms).required(),
                                     field("application", &Context::application));
}
constexpr auto json_record(base::json::For<ApiServerStarted>) {
  using base::json::field;
  using A = ApiServerStarted;
  return base::json::record<A>("ApiServerStarted", field("timestamp_ms", &A::timestamp_ms).required(),
                               field("port", &A::port).required());
}
constexpr auto json_record(base::json::For<ApiServerStopped>) {
  return base::json::record<ApiServerStopped>(
      "ApiServerStopped", base::json::field("timestamp_ms", &ApiServerStopped::timestamp_ms).required());
}
constexpr auto json_record(base::json::For<ApiAuthFailed>) {
  using base::json::field;
  using A = ApiAuthFailed;
  return base::json::record<A>("ApiAuthFailed", field("timestamp_ms", &A::timestamp_ms).required(),
                               field("method", &A::method).required(), field("path", &A::path).required());
}

}  // namespace event

struct VoiceEvent : std::variant<event::SessionStarted, event::State, event::Transcript, event::Command,
                                 event::Dictation, event::Context, event::ApiServerStarted, event::ApiServerStopped,
                                 event::ApiAuthFailed> {
  using variant::variant;
  std::uint64_t timestamp_ms() const;
};
constexpr auto json_union(base::json::For<VoiceEvent>) {
  return base::json::tagged("VoiceEvent", "kind", "session_started", "state", "transcript", "command", "dictation",
                            "context", "api_server_started", "api_server_stopped", "api_auth_failed");
}

// One line of the log, without its line feed; surrounding white space is allowed.
base::json::Result<VoiceEvent> parse_event(std::string_view line);
// The compact form: "kind" first, then the fields in order, no white space, no line feed.
std::string event_json(const VoiceEvent& event);

}  // namespace tavrin::desktop::events
