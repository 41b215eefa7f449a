#pragma once
// Dictation statistics over the retained entries: counts, speaking speed, changes made by the
// clean-up, daily streak and the applications dictated into most.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "history/document.hpp"

namespace tavrin::history {

// The entries a listing or the statistics look at: not before the retention's cut-off, not
// before `since`, and before `until` (each when present).
struct HistoryWindow {
  std::optional<std::uint64_t> cut_off;
  std::optional<std::uint64_t> since;
  std::optional<std::uint64_t> until;

  bool contains(std::uint64_t timestamp_ms) const;
};

struct DictationStats {
  std::uint64_t dictations = 0;
  std::uint64_t words = 0;
  std::uint64_t audio_ms = 0;  // saturating
  // Absent when no entry has recorded audio.
  std::optional<std::uint32_t> words_per_minute;
  std::uint64_t changed_before_paste = 0;
  std::uint32_t streak_days = 0;
  std::uint32_t active_days = 0;
  // At most five, most entries first, equal counts by name.
  std::vector<std::pair<std::string, std::uint64_t>> top_apps;
  friend bool operator==(const DictationStats&, const DictationStats&) = default;
};

// `today` is the local day number of the current time.
DictationStats compute_stats(std::span<const HistoryEntry> entries, const HistoryWindow& window, std::int64_t today);

// Days from 1970-01-01 to the local calendar date of a Unix time in milliseconds (negative
// before 1970); the UTC day when the local date cannot be had.
std::int64_t local_day(std::uint64_t ms);

}  // namespace tavrin::history
