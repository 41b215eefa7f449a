#pragma once
// `tavrin history` and `tavrin history stats`: the retained dictations read straight from
// "history.json", whether or not the app runs, and never written.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/report.hpp"
#include "control/cli/cli.hpp"
#include "control/cli/terminal_text.hpp"
#include "history/document.hpp"
#include "history/stats.hpp"

namespace tavrin::control::transcript_cli {

using history::HistoryWindow;
using HistoryStats = history::DictationStats;
using history::compute_stats;
using history::local_day;

inline constexpr std::uint64_t kHistoryReadLimit = 203'063'296;
inline constexpr std::uint64_t kSettingsReadLimit = 4'194'304;

// A search score as it is shown: times 100, rounded half away from zero, divided by 100.
float score_two_decimals(float score);

// The entries in file order; none when the file does not exist.
base::Result<std::vector<history::HistoryEntry>> read_history_file(const std::filesystem::path& path);
// "history_retention" of "settings.json" in the data folder; "forever" without one.
base::Result<history::HistoryRetention> read_history_retention(const std::filesystem::path& data_dir);
base::Result<HistoryWindow> history_window(const std::optional<std::string>& since,
                                           const std::optional<std::string>& until,
                                           history::HistoryRetention retention, std::uint64_t now_ms);

// What the command prints to standard output, or why it failed.
base::Result<cli::Printout> run_history(const cli::HistoryArgs& args, const std::filesystem::path& data_dir,
                                      std::uint64_t now_ms);
// The same in this process's data folder, printed: 0 on success, 1 with "tavrin: " and the
// report on standard error.
int history_subcommand(const cli::HistoryArgs& args);

}  // namespace tavrin::control::transcript_cli
