#pragma once
// The rows under the Summaries select that choose the user's own AI agent: the agent with the
// state of its check, then its model and its reasoning effort once the check has listed them.

#include <optional>
#include <string>
#include <vector>

#include "app_settings/meeting_settings.hpp"
#include "desktop/acp/acp.hpp"
#include "kivra/el/el.hpp"
#include "kivra_ui/pieces/rows.hpp"
#include "kivra_ui/window_state.hpp"

namespace tavrin::kivra_ui::meetings {

// Agent, then Model (a ready check with models), then Thinking (a ready check with efforts).
// Open selects add their lists to `layers`.
std::vector<kivra::el::El> summaries_agent_rows(const DesktopWindowState& state, const ViewContext& context,
                                                std::vector<kivra::el::El>& layers);
// The agents of the Agent select, in menu order: the name, the translated description, and
// whether it is the chosen one.
struct AgentOption {
  std::string label;
  std::string description;
  app_settings::Agent value;
  bool selected = false;
};
std::vector<AgentOption> agent_options(std::optional<app_settings::Agent> chosen);

// A settings row keyed `key` with a select named "{key}-select" over "Default" and `options`
// (each described by its value where that differs from its label); a pick stores the option's
// value, none for "Default", through `setter`. Its open list goes to `layers`.
using AgentOptionSetter = void (*)(app_settings::AppSettings&, std::optional<std::string>);
// A pick of an agent option: closes the select, then saves the settings with `value` written by
// `setter`.
void set_agent_option(DesktopWindowState& state, std::optional<std::string> value, AgentOptionSetter setter);
kivra::el::El agent_option_row(const DesktopWindowState& state, const ViewContext& context, const std::string& key,
                               std::string title, const std::vector<desktop::acp::ConfigChoice>& options,
                               const std::optional<std::string>& current, AgentOptionSetter setter,
                               std::vector<kivra::el::El>& layers);

// The command line that installs the agent's adapter, as the agents' own setup gives it.
std::string agent_install_command(app_settings::Agent agent);
// The Agent row's description: what the latest check of the chosen agent found.
std::string agent_status_text(const DesktopWindowState& state);

}  // namespace tavrin::kivra_ui::meetings
