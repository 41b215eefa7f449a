#include "kivra_ui/practice/practice.hpp"

#include "app_paths/app_paths.hpp"
#include "base/log.hpp"
#include "base/wall_clock.hpp"

namespace tavrin::kivra_ui::practice {

namespace {

using desktop::onboarding::PracticeInput;

void append_signals(std::vector<PracticeInput>& out, EventReader& reader) {
  for (const auto signal : read_events(reader)) out.push_back({PracticeInput::Kind::DictationSignal, signal});
}

}  // namespace

std::optional<std::uint8_t> practice_signal(const desktop::events::DictationPhase& phase) {
  using W = desktop::events::DictationPhaseWord;
  if (phase.failed) return 5;
  switch (phase.word) {
    case W::started: return 0;
    case W::transcribing: return 1;
    case W::discarded: return 2;
    case W::cancelled: return 3;
    case W::pasted:
    case W::on_clipboard:
    case W::edited: return 4;
    default: return std::nullopt;
  }
}

std::vector<std::uint8_t> read_events(EventReader& reader) {
  if (auto polled = reader.tail_.poll(); !polled) {
    BASE_WARN("tavrin::kivra_ui::practice", "could not read dictation events for practice",
              {"error", polled.error().alternate()});
    return {};
  }
  std::vector<std::uint8_t> signals;
  for (const auto& event : reader.tail_.take_events()) {
    const auto* record = std::get_if<desktop::events::event::Dictation>(&event);
    if (!record || record->timestamp_ms < reader.start_ms_) continue;
    if (const auto signal = practice_signal(record->phase)) signals.push_back(*signal);
  }
  return signals;
}

std::vector<PracticeInput> inputs(HostPractice& host, bool active, const std::optional<std::filesystem::path>& event_log) {
  std::vector<PracticeInput> out;
  if (host.event_tap && host.event_tap->take()) {
    const bool allowed = desktop::onboarding::relaunch_allowed(base::unix_time_ms());
    out.push_back({PracticeInput::Kind::EventTapFailed, static_cast<std::uint8_t>(allowed ? 1 : 0)});
  }
  if (!active) {
    host.reader.reset();
    return out;
  }
  if (!host.reader) {
    if (!event_log) return out;  // the shell's handle is not set yet; the next update tries again
    host.reader.emplace(*event_log);
  }
  append_signals(out, *host.reader);
  return out;
}

std::vector<PracticeInput> inputs_without_host(std::optional<EventReader>& reader, bool active) {
  std::vector<PracticeInput> out;
  if (!active) {
    reader.reset();
    return out;
  }
  if (!reader) {
    const auto logs = app_paths::data_subdir(app_paths::LOGS, "logs");
    if (!logs) return out;
    reader.emplace(*logs / "live.ndjson");
  }
  append_signals(out, *reader);
  return out;
}

}  // namespace tavrin::kivra_ui::practice
