#pragma once
// Transcribing a kept dictation again: the body of the history view's "tavrin-transcribe-again"
// worker, from the entry's stored recording to the new text or a short sentence for the user.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tavrin::kivra_ui::history {

// Reads the stored recording (16 kHz mono 16-bit WAV, as the history keeps it) and sends it to
// Tavrin in `language` (a code or "auto"). Blocks until the request ends. The error is the text
// for the user: "The recording is gone.", "The recording could not be read." or the request's
// full error. The file is only read.
std::expected<std::string, std::string> transcribe_recording(const std::filesystem::path& path,
                                                             std::string_view language);

}  // namespace tavrin::kivra_ui::history

#include <optional>
#include <vector>

#include "kivra_ui/pieces/rows.hpp"
#include "kivra_ui/window_state.hpp"

namespace tavrin::kivra_ui::history {

// What the history page hands the window: the header's actions (the retention menu, or the two
// buttons that confirm a clear), the body `history-pane`, and the menu's floating panel while it
// is open, for the window's root.
struct HistoryPage {
  std::vector<kivra::el::El> actions;
  kivra::el::El body;
  std::vector<kivra::el::El> layers;
};
HistoryPage history_page(const ViewContext& context, const DesktopWindowState& state);
// The page's empty state, or none while there are rows.
std::optional<kivra::el::El> history_empty(const ViewContext& context, const DesktopWindowState& state);
// The card of the selected entry; its selects' open lists go to `layers`.
kivra::el::El history_detail(const ViewContext& context, const DesktopWindowState& state, std::vector<kivra::el::El>& layers);
// "{name} ({count})" for each of the most used apps, in order.
std::vector<std::string> top_app_labels(const std::vector<std::pair<std::string, std::uint64_t>>& apps);
// "Changed before pasting: {percent}% · Daily streak: {days}" and its neighbours, as shown.
std::vector<std::string> stats_lines(const ::tavrin::history::DictationStats& stats);

}  // namespace tavrin::kivra_ui::history
