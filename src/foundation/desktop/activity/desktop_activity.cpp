#include "desktop/activity/desktop_activity.hpp"

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "base/log.hpp"

namespace tavrin::desktop::activity {

namespace {

using namespace events;

// The template with each "{}" replaced by the next value, in order.
std::string fill(std::string_view text, std::initializer_list<std::string_view> values) {
  std::string out;
  auto value = values.begin();
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text.compare(at, 2, "{}") == 0 && value != values.end()) {
      out += *value++;
      ++at;
    } else {
      out += text[at];
    }
  }
  return out;
}

// A dictation's start and its hand-over to the transcriber say nothing of how it ended.
bool ends_dictation(const DictationPhase& phase) {
  return phase.failed || !(phase.is(DictationPhaseWord::started) || phase.is(DictationPhaseWord::transcribing));
}

ActivitySummary summarize(const std::deque<VoiceEvent>& records) {
  ActivitySummary summary;
  bool ending_seen = false;
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    if (const auto* state = std::get_if<event::State>(&*it)) {
      if (!summary.state) summary.state.emplace(state->state, state->device);
    } else if (const auto* dictation = std::get_if<event::Dictation>(&*it)) {
      if (!summary.last_failure && dictation->phase.failed) {
        summary.last_failure.emplace(*dictation->phase.failed, dictation->timestamp_ms);
      }
      if (!ending_seen && ends_dictation(dictation->phase)) {
        ending_seen = true;
        summary.dictation_failure = dictation->phase.failed;
      }
    } else if (const auto* started = std::get_if<event::SessionStarted>(&*it)) {
      // Nothing from before the current run counts.
      summary.session_start = started->timestamp_ms;
      break;
    }
  }
  return summary;
}

std::string heard_or_speech(const std::string& heard) { return heard.empty() ? "speech" : heard; }

std::string describe_state(const event::State& e) {
  switch (e.state) {
    case ListenerState::sleeping: return "Voice commands went to sleep";
    case ListenerState::listening: return fill("Voice commands resumed on {}", {e.device});
    case ListenerState::dictating: return fill("Dictation started on {}", {e.device});
    case ListenerState::transcribing: return "Dictation is being transcribed";
    case ListenerState::stopping: return "Tavrin is stopping";
  }
  return {};
}

std::string describe_transcript(const event::Transcript& e) {
  switch (e.phase) {
    case TranscriptPhase::started: return "Speech recognition started";
    case TranscriptPhase::updated:
      return e.text.empty() ? "Heard speech so far" : fill("Heard \"{}\" so far", {e.text});
    case TranscriptPhase::completed:
      return e.text.empty() ? fill("Transcribed in {} ms", {std::to_string(e.latency_ms)})
                            : fill("Heard \"{}\" in {} ms", {e.text, std::to_string(e.latency_ms)});
  }
  return {};
}

std::string describe_command(const event::Command& e) {
  const std::string heard = heard_or_speech(e.heard);
  const std::string command = e.command.value_or("an unmatched command");
  if (e.outcome.failed) return fill("Could not run {}: {}", {command, *e.outcome.failed});
  switch (e.outcome.word) {
    case CommandOutcomeWord::ignored: return fill("Ignored \"{}\"", {heard});
    case CommandOutcomeWord::woke: return fill("\"{}\" woke Tavrin", {heard});
    case CommandOutcomeWord::slept: return fill("\"{}\" put voice commands to sleep", {heard});
    case CommandOutcomeWord::submitted: return fill("Sent {} for \"{}\"", {command, heard});
    case CommandOutcomeWord::executed: return fill("Ran {} for \"{}\"", {command, heard});
  }
  return {};
}

std::string dictation_line(const DictationPhase& phase) {
  if (phase.failed) return fill("Dictation failed: {}", {*phase.failed});
  switch (phase.word) {
    case DictationPhaseWord::started: return "Dictation started";
    case DictationPhaseWord::discarded: return "A brief dictation was discarded";
    case DictationPhaseWord::cancelled: return "Dictation was cancelled";
    case DictationPhaseWord::transcribing: return "Dictation is being transcribed";
    case DictationPhaseWord::pasted: return "Dictation paste sent";
    case DictationPhaseWord::printed: return "Dictation was printed";
    case DictationPhaseWord::edited: return "Selected text was edited";
    case DictationPhaseWord::voice_action: return "Voice Action completed";
    case DictationPhaseWord::logged: return "Journal entry was saved";
    case DictationPhaseWord::repasted: return "The last dictation was pasted again";
    case DictationPhaseWord::meeting_pasted: return "New meeting transcript was pasted";
    case DictationPhaseWord::on_clipboard: return "Dictation left on the clipboard to paste with Ctrl+V";
  }
  return {};
}

std::string describe_dictation(const event::Dictation& e) {
  std::string line = dictation_line(e.phase);
  if (!e.processing) return line;
  const auto& p = *e.processing;
  if (p.fallback) {
    return fill("{} · {} profile fell back to raw after {} ms: {}",
                {line, p.profile, std::to_string(p.latency_ms), *p.fallback});
  }
  return fill("{} · {} profile · {} ms", {line, p.profile, std::to_string(p.latency_ms)});
}

}  // namespace

std::string describe(const VoiceEvent& record) {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::remove_cvref_t<decltype(e)>;
        if constexpr (std::is_same_v<E, event::SessionStarted>) {
          return "Tavrin session started";
        } else if constexpr (std::is_same_v<E, event::State>) {
          return describe_state(e);
        } else if constexpr (std::is_same_v<E, event::Transcript>) {
          return describe_transcript(e);
        } else if constexpr (std::is_same_v<E, event::Command>) {
          return describe_command(e);
        } else if constexpr (std::is_same_v<E, event::Dictation>) {
          return describe_dictation(e);
        } else if constexpr (std::is_same_v<E, event::Context>) {
          return e.application ? fill("Context changed to {}", {*e.application})
                               : "Foreground context became unavailable";
        } else if constexpr (std::is_same_v<E, event::ApiServerStarted>) {
          return fill("Local API started on port {}", {std::to_string(e.port)});
        } else if constexpr (std::is_same_v<E, event::ApiServerStopped>) {
          return "Local API stopped";
        } else {
          return fill("Rejected unauthenticated {} {}", {e.method, e.path});
        }
      },
      static_cast<const VoiceEvent::variant&>(record));
}

bool refresh(DesktopActivity& activity) {
  if (!activity.tail) return false;
  std::optional<VoiceEvent> selected;
  if (activity.selected && *activity.selected < activity.rows.size()) selected = activity.rows[*activity.selected];
  const std::optional<VoiceEvent> newest =
      activity.rows.empty() ? std::nullopt : std::optional<VoiceEvent>(activity.rows.front());
  const std::size_t old_count = activity.rows.size();
  const ActivitySummary old_summary = activity.summary;

  if (auto polled = activity.tail->poll(); !polled) {
    const std::string failure = polled.error().alternate();
    BASE_WARN("tavrin::desktop::activity", "could not refresh desktop activity", {"error", failure},
              {"path", activity.tail->path()});
    activity.summary.read_failure = failure;
    return activity.summary != old_summary;
  }
  const auto& records = activity.tail->events();
  activity.summary = summarize(records);
  activity.rows.clear();
  for (auto it = records.rbegin(); it != records.rend() && activity.rows.size() < DesktopActivity::kRows; ++it) {
    activity.rows.push_back(*it);
  }
  activity.selected.reset();
  if (selected) {
    const auto found = std::find(activity.rows.begin(), activity.rows.end(), *selected);
    if (found != activity.rows.end()) activity.selected = static_cast<std::size_t>(found - activity.rows.begin());
  }
  const std::optional<VoiceEvent> new_newest =
      activity.rows.empty() ? std::nullopt : std::optional<VoiceEvent>(activity.rows.front());
  return activity.rows.size() != old_count || new_newest != newest || activity.summary != old_summary;
}

}  // namespace tavrin::desktop::activity
