#include "desktop/voice_event.hpp"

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

std::uint64_t VoiceEvent::timestamp_ms() const {
  return std::visit([](const auto& e) { return e.timestamp_ms; }, static_cast<const variant&>(*this));
}

base::json::Result<VoiceEvent> parse_event(std::string_view line) { return base::json::read_text<VoiceEvent>(line); }

std::string event_json(const VoiceEvent& event) {
  // Every field is a string, an integer or a word: writing cannot fail.
  return base::json::to_text(*base::json::write_value(event), base::json::Style::compact);
}

}  // namespace tavrin::desktop::events
