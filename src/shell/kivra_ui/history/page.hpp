#pragma once
// The dictation history page: its statistics, the list of kept dictations or its empty state, the
// selected entry's detail with its versions, and the header's retention menu or clear
// confirmation.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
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
