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
  started, discarded, cancelled, transcribing, pasted, printed, edited, voice_action, logged, repasted, meeting_pasted,
  // The text waits on the clipboard for the user's paste: the focused window was out of reach.
  on_clipboard
};
constexpr auto json_words(base::json::For<DictationPhaseWord>) {
  return base::json::words<DictationPhaseWord>("DictationPhase", "started", "discarded", "cancelled", "transcribing",
                                               "pasted", "printed", "edited", "voice_action", "logged", "repasted",
                                               "meeting_pasted", "on_clipboard");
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

const base::json::Record<SessionStarted>& json_record(base::json::For<SessionStarted>);
const base::json::Record<State>& json_record(base::json::For<State>);
const base::json::Record<Transcript>& json_record(base::json::For<Transcript>);
const base::json::Record<Command>& json_record(base::json::For<Command>);
const base::json::Record<Dictation>& json_record(base::json::For<Dictation>);
const base::json::Record<Context>& json_record(base::json::For<Context>);
const base::json::Record<ApiServerStarted>& json_record(base::json::For<ApiServerStarted>);
const base::json::Record<ApiServerStopped>& json_record(base::json::For<ApiServerStopped>);
const base::json::Record<ApiAuthFailed>& json_record(base::json::For<ApiAuthFailed>);

}  // namespace event

struct VoiceEvent : std::variant<event::SessionStarted, event::State, event::Transcript, event::Command,
                                 event::Dictation, event::Context, event::ApiServerStarted, event::ApiServerStopped,
                                 event::ApiAuthFailed> {
  using variant::variant;
  // Out of line (voice_event.cpp): copying, moving and destroying nine alternatives is compiled
  // once, not in every file that sends an event.
  VoiceEvent();
  VoiceEvent(const VoiceEvent&);
  VoiceEvent(VoiceEvent&&) noexcept;
  VoiceEvent& operator=(const VoiceEvent&);
  VoiceEvent& operator=(VoiceEvent&&) noexcept;
  ~VoiceEvent();
  std::uint64_t timestamp_ms() const;
};
const base::json::Union<VoiceEvent>& json_union(base::json::For<VoiceEvent>);

// One line of the log, without its line feed; surrounding white space is allowed.
base::json::Result<VoiceEvent> parse_event(std::string_view line);
// The compact form: "kind" first, then the fields in order, no white space, no line feed.
std::string event_json(const VoiceEvent& event);

}  // namespace tavrin::desktop::events
