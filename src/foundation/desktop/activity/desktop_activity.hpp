#pragma once
// The model behind the settings window's activity page: the newest records of the event log,
// a one-line text for each, and a summary of the current run (listener state, last failed
// dictation, session start). Owned by the main window's state; main thread only.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/events/event_tail.hpp"
#include "desktop/events/voice_event.hpp"

namespace tavrin::desktop::activity {

struct ActivitySummary {
  std::optional<std::uint64_t> session_start;
  std::optional<std::pair<events::ListenerState, std::string>> state;  // with the device
  std::optional<std::pair<std::string, std::uint64_t>> last_failure;   // reason, time stamp
  // Why the newest dictation that came to an end failed; none when it succeeded, was discarded
  // or cancelled, or none ended in this run.
  std::optional<std::string> dictation_failure;
  std::optional<std::string> read_failure;
  friend bool operator==(const ActivitySummary&, const ActivitySummary&) = default;
};

struct DesktopActivity {
  static constexpr std::size_t kRows = 100;

  std::optional<events::EventTail> tail;  // none: no event log to follow
  ActivitySummary summary;
  std::vector<events::VoiceEvent> rows;  // newest first
  std::optional<std::size_t> selected;
};

// Reads what the log gained and rebuilds the summary and the rows, keeping the selected record
// selected while it is still among the rows. True when anything the page shows changed.
bool refresh(DesktopActivity& activity);

// The one-line text of a record.
std::string describe(const events::VoiceEvent& event);

}  // namespace tavrin::desktop::activity
