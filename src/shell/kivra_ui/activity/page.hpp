#pragma once
// The Activity page: the dictation listener's status line with "Refresh" for the page header,
// and a body with the newest events of the local event log on the left and the selected event's
// facts and raw record on the right. Built from the window's activity view, which the periodic
// update keeps following the event log while the page is shown.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop/activity/desktop_activity.hpp"
#include "kivra/el/el.hpp"
#include "kivra_ui/pieces/rows.hpp"

namespace tavrin::kivra_ui {
struct DesktopWindowState;
}

namespace tavrin::kivra_ui::activity {

struct Page {
  std::vector<kivra::el::El> toolbar;
  kivra::el::El body;
};

Page page(const DesktopWindowState& state, const ViewContext& context);

// A titled message in the list column, with an optional detail under the title.
kivra::el::El notice(const ViewContext& context, std::string key, std::string title, std::optional<std::string> detail);
// One fact of the detail pane: a label 120 points wide and the value beside it.
kivra::el::El fact_row(const ViewContext& context, std::string key, std::string label, std::string value);

// Keeps the view following the event log while the page is current: a new path replaces the
// view's reader, then the view is refreshed. Whether anything the page shows changed.
bool sync_log(desktop::activity::DesktopActivity& view, const std::optional<std::filesystem::path>& path, bool current);

// The listener label of a state byte (0 to 4), looked up; none for any other byte.
std::optional<std::string> listener_label(std::uint8_t state);

}  // namespace tavrin::kivra_ui::activity
