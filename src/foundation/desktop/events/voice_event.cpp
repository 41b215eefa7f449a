#include "desktop/events/voice_event.hpp"

#include "base/json_record.hpp"

namespace tavrin::desktop::events {

namespace {

template <class W>
base::json::Result<WordOrFailure<W>> read_word_or_failure(const base::json::Node& node) {
  if (node.is_object() && node.members().size() == 1 && node.members()[0].key == "failed") {
    const auto& message = node.members()[0].value;
    if (!message.is_string()) return std::unexpected(message.invalid_type("a string"));
    return WordOrFailure<W>::failure(message.string());
  }
  auto word = base::json::read<W>(node);
  if (!word) return std::unexpected(std::move(word).error());
  return WordOrFailure<W>{*word, std::nullopt};
}

template <class W>
base::json::Result<base::json::Value> write_word_or_failure(const WordOrFailure<W>& value) {
  if (value.failed) return base::json::Value{{"failed", *value.failed}};
  return base::json::Value(std::string(base::json::word_of(value.word)));
}

}  // namespace

base::json::Result<ListenerState> json_read(base::json::For<ListenerState>, const base::json::Node& node) {
  constexpr auto words = base::json::words_of<ListenerState>();
  if (node.is_object() && node.members().size() == 1) {
    const auto& only = node.members()[0];
    if (only.value.is_object() && only.value.members().empty()) {
      // The empty object stands for the null that the word rule accepts.
      for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] == only.key) return static_cast<ListenerState>(i);
      }
      return std::unexpected(base::json::unknown_variant(only.value, only.key, words));
    }
  }
  auto index = base::json::detail::read_word(node, words);
  if (!index) return std::unexpected(std::move(index).error());
  return static_cast<ListenerState>(*index);
}

base::json::Result<DictationPhase> json_read(base::json::For<DictationPhase>, const base::json::Node& node) {
  return read_word_or_failure<DictationPhaseWord>(node);
}
base::json::Result<base::json::Value> json_write(base::json::For<DictationPhase>, const DictationPhase& phase) {
  return write_word_or_failure(phase);
}
base::json::Result<CommandOutcome> json_read(base::json::For<CommandOutcome>, const base::json::Node& node) {
  return read_word_or_failure<CommandOutcomeWord>(node);
}
base::json::Result<base::json::Value> json_write(base::json::For<CommandOutcome>, const CommandOutcome& outcome) {
  return write_word_or_failure(outcome);
}

VoiceEvent::VoiceEvent() = default;
VoiceEvent::VoiceEvent(const VoiceEvent&) = default;
VoiceEvent::VoiceEvent(VoiceEvent&&) noexcept = default;
VoiceEvent& VoiceEvent::operator=(const VoiceEvent&) = default;
VoiceEvent& VoiceEvent::operator=(VoiceEvent&&) noexcept = default;
VoiceEvent::~VoiceEvent() = default;

std::uint64_t VoiceEvent::timestamp_ms() const {
  return std::visit([](const auto& e) { return e.timestamp_ms; }, static_cast<const variant&>(*this));
}

base::json::Result<VoiceEvent> parse_event(std::string_view line) { return base::json::read_text<VoiceEvent>(line); }

std::string event_json(const VoiceEvent& event) {
  // Every field is a string, an integer or a word: writing cannot fail.
  return base::json::to_text(*base::json::write_value(event), base::json::Style::compact);
}

}  // namespace tavrin::desktop::events

namespace tavrin::desktop::events::event {

const base::json::Record<SessionStarted>& json_record(base::json::For<SessionStarted>) {
  static const auto record = base::json::record<SessionStarted>(
      "SessionStarted", base::json::field("timestamp_ms", &SessionStarted::timestamp_ms).required());
  return record;
}

const base::json::Record<State>& json_record(base::json::For<State>) {
  using base::json::field;
  static const auto record =
      base::json::record<State>("State", field("timestamp_ms", &State::timestamp_ms).required(),
                                field("state", &State::state).required(), field("device", &State::device).required());
  return record;
}

const base::json::Record<Transcript>& json_record(base::json::For<Transcript>) {
  using base::json::field;
  using T = Transcript;
  static const auto record = base::json::record<T>(
      "Transcript", field("timestamp_ms", &T::timestamp_ms).required(), field("phase", &T::phase).required(),
      field("latency_ms", &T::latency_ms).required(), field("text", &T::text).required());
  return record;
}

const base::json::Record<Command>& json_record(base::json::For<Command>) {
  using base::json::field;
  using C = Command;
  static const auto record = base::json::record<C>(
      "Command", field("timestamp_ms", &C::timestamp_ms).required(), field("heard", &C::heard).required(),
      field("command", &C::command), field("outcome", &C::outcome).required(), field("context", &C::context));
  return record;
}

const base::json::Record<Dictation>& json_record(base::json::For<Dictation>) {
  using base::json::field;
  using D = Dictation;
  static const auto record = base::json::record<D>("Dictation", field("timestamp_ms", &D::timestamp_ms).required(),
                                                   field("phase", &D::phase).required(), field("text", &D::text),
                                                   field("processing", &D::processing).skip_if_none(),
                                                   field("reason", &D::reason).skip_if_none());
  return record;
}

const base::json::Record<Context>& json_record(base::json::For<Context>) {
  using base::json::field;
  static const auto record = base::json::record<Context>(
      "Context", field("timestamp_ms", &Context::timestamp_ms).required(), field("application", &Context::application));
  return record;
}

const base::json::Record<ApiServerStarted>& json_record(base::json::For<ApiServerStarted>) {
  using base::json::field;
  using A = ApiServerStarted;
  static const auto record = base::json::record<A>(
      "ApiServerStarted", field("timestamp_ms", &A::timestamp_ms).required(), field("port", &A::port).required());
  return record;
}

const base::json::Record<ApiServerStopped>& json_record(base::json::For<ApiServerStopped>) {
  static const auto record = base::json::record<ApiServerStopped>(
      "ApiServerStopped", base::json::field("timestamp_ms", &ApiServerStopped::timestamp_ms).required());
  return record;
}

const base::json::Record<ApiAuthFailed>& json_record(base::json::For<ApiAuthFailed>) {
  using base::json::field;
  using A = ApiAuthFailed;
  static const auto record =
      base::json::record<A>("ApiAuthFailed", field("timestamp_ms", &A::timestamp_ms).required(),
                            field("method", &A::method).required(), field("path", &A::path).required());
  return record;
}

}  // namespace tavrin::desktop::events::event

namespace tavrin::desktop::events {

const base::json::Union<VoiceEvent>& json_union(base::json::For<VoiceEvent>) {
  static const auto union_ = base::json::tagged<VoiceEvent>(
      "VoiceEvent", "kind", "session_started", "state", "transcript", "command", "dictation", "context",
      "api_server_started", "api_server_stopped", "api_auth_failed");
  return union_;
}

}  // namespace tavrin::desktop::events
