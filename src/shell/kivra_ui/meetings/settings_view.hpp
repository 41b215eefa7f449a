#pragma once
// The Meetings pane's settings view: whether meetings are offered, the live transcript and its
// two sources, and the Advanced fold with the recording indicator. Every switch saves at once.

#include <vector>

#include "kivra_ui/rows.hpp"
#include "kivra_ui/window_state.hpp"

namespace tavrin::kivra_ui::meetings {

// The Meetings switch on its own; the managed row under the administrator's DisableMeetings.
kivra::el::El meetings_enabled_row(const DesktopWindowState& state, const ViewContext& context);
// The section's groups in order; while meetings are off, the first group with its switch alone.
std::vector<kivra::el::El> meeting_settings(const DesktopWindowState& state, const ViewContext& context,
                                            std::vector<kivra::el::El>& layers);

}  // namespace tavrin::kivra_ui::meetings
