#pragma once
// The rows under the Summaries select that choose the user's own AI agent: the agent with the
// state of its check, then its model and its reasoning effort once the check has listed them.

#include <string>
#include <vector>

#include "app_settings/meeting_settings.hpp"
#include "kivra/el/el.hpp"
#include "kivra_ui/rows.hpp"
#include "kivra_ui/window_state.hpp"

namespace tavrin::kivra_ui::meetings {

// Agent, then Model (a ready check with models), then Thinking (a ready check with efforts).
// Open selects add their lists to `layers`.
std::vector<kivra::el::El> summaries_agent_rows(const DesktopWindowState& state, const ViewContext& context,
                                                std::vector<kivra::el::El>& layers);
// The command line that installs the agent's adapter.
std::string agent_install_command(app_settings::Agent agent);
// The Agent row's description: what the latest check of the chosen agent found.
std::string agent_status_text(const DesktopWindowState& state);

}  // namespace tavrin::kivra_ui::meetings
