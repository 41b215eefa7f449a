#include "kivra_ui/meetings/agent_rows.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "desktop/acp/acp.hpp"
#include "desktop/i18n.hpp"
#include "kivra_kit/select.hpp"
#include "kivra_ui/meetings/view_parts.hpp"
#include "kivra_ui/general/page_actions.hpp"
#include "kivra_ui/pieces/scrim.hpp"

namespace tavrin::kivra_ui::meetings {

namespace {

namespace el = kivra::el;
using app_settings::Agent;
using el::El;
using view_parts::action;
using view_parts::pane_text;
using view_parts::pointer;

struct AgentEntry {
  Agent agent;
  std::string_view name;
  std::string_view description;
  std::string_view package;  // empty: installed with its own installer
  std::string_view login;
};

// In menu order.
constexpr std::array<AgentEntry, 5> kAgents{{
    {Agent::claude, "Claude", "Uses your Claude Code sign-in", "@agentclientprotocol/claude-agent-acp", "claude /login"},
    {Agent::codex, "Codex", "Uses your Codex sign-in", "@agentclientprotocol/codex-acp", "codex login"},
    {Agent::rozodedu, "RozoDedu", "Uses your RozoDedu providers", "rozodedu-ai", "rozodedu auth login"},
    {Agent::copilot, "GitHub Copilot", "Uses your GitHub Copilot sign-in", "@github/copilot", "copilot login"},
    {Agent::cursor, "Cursor", "Uses your Cursor sign-in", "", "agent login"},
}};

const AgentEntry& entry_of(Agent agent) {
  for (const auto& entry : kAgents) {
    if (entry.agent == agent) return entry;
  }
  return kAgents[0];
}

// The chosen agent's own check: none while another agent's check is all the window holds.
const desktop::acp::CheckOutcome* own_outcome(const DesktopWindowState& state) {
  const auto& job = state.agent_check;
  const auto chosen = state.saved.meetings.agent;
  if (!chosen || job.agent != chosen || job.receiver || !job.outcome) return nullptr;
  return &*job.outcome;
}

const desktop::acp::AgentCheck* ready_check(const DesktopWindowState& state) {
  const auto* outcome = own_outcome(state);
  return outcome && outcome->has_value() ? &**outcome : nullptr;
}

// The command "Copy command" copies: the sign-in for a signed-out agent, the install otherwise.
std::optional<std::string> copied_command(const DesktopWindowState& state) {
  const auto* outcome = own_outcome(state);
  if (!outcome || outcome->has_value()) return std::nullopt;
  const auto kind = outcome->error().kind;
  const auto agent = *state.saved.meetings.agent;
  if (kind == desktop::acp::AgentFailure::Kind::NotSignedIn) return std::string(entry_of(agent).login);
  if (kind == desktop::acp::AgentFailure::Kind::NotInstalled) return agent_install_command(agent);
  return std::nullopt;
}

using Setter = AgentOptionSetter;

void set_model(app_settings::AppSettings& settings, std::optional<std::string> value) { settings.meetings.agent_model = std::move(value); }
void set_effort(app_settings::AppSettings& settings, std::optional<std::string> value) { settings.meetings.agent_effort = std::move(value); }


// A select over `choices` (led by "Default" unless `with_default` is off), keyed `key`, whose
// pick stores the choice's value (none for "Default") through `setter`.
El option_select(const DesktopWindowState& state, const ViewContext& context, const std::string& key,
                 const std::vector<desktop::acp::ConfigChoice>& choices, const std::optional<std::string>& current,
                 bool with_default, Setter setter, std::vector<El>& layers) {
  const OpenLayer layer(9, 0, 0, key);
  kivra_kit::select::Select select(key + "-select", 220);
  select.open = state.open_popup && state.open_popup->same_layer(layer);
  // The values behind the listed labels, in order; none is "Default".
  std::vector<std::optional<std::string>> values;
  std::optional<std::string> shown;
  if (with_default) {
    select.options.emplace_back(std::nullopt, pane_text("Default"));
    select.descriptions.emplace_back(std::nullopt);
    values.emplace_back(std::nullopt);
    shown = pane_text("Default");
  }
  for (const auto& choice : choices) {
    select.options.emplace_back(std::nullopt, choice.name);
    select.descriptions.push_back(choice.value != choice.name ? std::optional(choice.value) : std::nullopt);
    values.emplace_back(choice.value);
    if (current && *current == choice.value) shown = choice.name;
  }
  if (!with_default && !shown && current) shown = *current;
  select.trigger_modifier = [layer](El e) {
    return pointer(std::move(e).on_press(action([layer](DesktopWindowState& s, el::tx::Tx&) { s.toggle_layer(layer); })));
  };
  select.on_pick = [labels = select.options, values, setter](const std::string& picked) -> kivra_kit::menu::Modifier {
    std::size_t at = 0;
    while (at < labels.size() && labels[at].second != picked) ++at;
    if (at >= values.size()) return nullptr;
    return [value = values[at], setter](El e) {
      return std::move(e).on_press(action([value, setter](DesktopWindowState& s, el::tx::Tx&) { set_agent_option(s, value, setter); }));
    };
  };
  std::vector<El> floating;
  El control = with_scrim(std::move(select).current(shown)).build(context.theme, floating);
  for (auto& e : floating) layers.push_back(std::move(e));
  return control;
}

El agent_row(const DesktopWindowState& state, const ViewContext& context, std::vector<El>& layers) {
  const auto& kit = context.theme;
  const auto chosen = state.saved.meetings.agent;
  const OpenLayer layer(9, 0, 0, "summaries-agent");
  kivra_kit::select::Select select("summaries-agent-select", 220);
  select.open = state.open_popup && state.open_popup->same_layer(layer);
  select.label = pane_text("Agent");
  for (auto& option : agent_options(chosen)) {
    select.options.emplace_back(std::nullopt, std::move(option.label));
    select.descriptions.emplace_back(std::move(option.description));
  }
  select.trigger_modifier = [layer](El e) {
    return pointer(std::move(e).on_press(action([layer](DesktopWindowState& s, el::tx::Tx&) { s.toggle_layer(layer); })));
  };
  select.on_pick = [](const std::string& picked) -> kivra_kit::menu::Modifier {
    const auto found = std::ranges::find(kAgents, std::string_view(picked), &AgentEntry::name);
    if (found == kAgents.end()) return nullptr;
    return [agent = found->agent](El e) {
      return std::move(e).on_press(action([agent](DesktopWindowState& s, el::tx::Tx&) {
        s.agent_command_copied = false;
        general::choose_meeting_agent(s, agent);
      }));
    };
  };
  const std::string shown = chosen ? std::string(entry_of(*chosen).name) : pane_text("None");
  El trigger = with_scrim(std::move(select).current(shown)).build(kit, layers);
  El actions = el::group().key("actions").row().gap(8).items_center().child(std::move(trigger));
  const auto* outcome = own_outcome(state);
  if (outcome && !outcome->has_value()) {
    if (auto command = copied_command(state)) {
      actions = std::move(actions).child(view_parts::button(
          context, "copy-command", pane_text(state.agent_command_copied ? "Copied" : "Copy command"), 0,
          [command = *command](DesktopWindowState& s, el::tx::Tx& tx) {
            tx.copy_text(command);
            s.agent_command_copied = true;
          }));
    }
    actions = std::move(actions).child(view_parts::button(context, "try-again", pane_text("Try again"), 0,
                                                                    [](DesktopWindowState& s, el::tx::Tx&) {
                                                                      s.agent_command_copied = false;
                                                                      start_agent_check(s);
                                                                    }));
  }
  kivra::color::Color colour = kit.text_muted;
  if (outcome) colour = outcome->has_value() ? kit.success.fg : kit.warning.fg;
  return described_row_owned(context, "summaries-agent", nullptr, pane_text("Agent"), std::pair(agent_status_text(state), colour),
                             std::move(actions));
}

}  // namespace

std::vector<AgentOption> agent_options(std::optional<Agent> chosen) {
  std::vector<AgentOption> options;
  for (const auto& entry : kAgents) {
    options.push_back({std::string(entry.name), pane_text(entry.description), entry.agent, chosen == entry.agent});
  }
  return options;
}

void set_agent_option(DesktopWindowState& state, std::optional<std::string> value, AgentOptionSetter setter) {
  state.open_popup.reset();
  auto settings = state.collect_settings();
  setter(settings, std::move(value));
  state.save_settings(std::move(settings));
}

El agent_option_row(const DesktopWindowState& state, const ViewContext& context, const std::string& key, std::string title,
                    const std::vector<desktop::acp::ConfigChoice>& options, const std::optional<std::string>& current,
                    AgentOptionSetter setter, std::vector<El>& layers) {
  return described_row(context, key, nullptr, std::move(title), std::nullopt,
                       option_select(state, context, key, options, current, true, setter, layers));
}

std::string agent_install_command(Agent agent) { return desktop::acp::install_command_from_settings(agent); }

std::string agent_status_text(const DesktopWindowState& state) {
  using Kind = desktop::acp::AgentFailure::Kind;
  namespace i18n = desktop::i18n;
  const auto chosen = state.saved.meetings.agent;
  if (!chosen) return pane_text("Claude, Codex, RozoDedu, GitHub Copilot or Cursor, over ACP");
  const auto* outcome = own_outcome(state);
  if (!outcome) return pane_text("Checking…");
  const auto& entry = entry_of(*chosen);
  if (outcome->has_value()) {
    const double seconds = static_cast<double>((*outcome)->elapsed.count()) / 1000.0;
    std::string ready = i18n::translate_with("Ready, answered in {} s", i18n::format_decimal(1, seconds));
    if ((*outcome)->auth_label) ready += " \u00B7 " + *(*outcome)->auth_label;
    return ready;
  }
  const auto& failure = outcome->error();
  switch (failure.kind) {
    case Kind::NotInstalled:
      if (entry.package.empty()) return i18n::translate_with("Not installed. Install the {} CLI, then try again", entry.name);
      return i18n::translate_with("Not installed. Install {} with npm, or install Node.js so Tavrin can fetch it", entry.package);
    case Kind::NotFound: return i18n::translate_with("{} wasn't found", failure.detail);
    case Kind::NotSignedIn: return i18n::translate_with("Not signed in. Run {} in a terminal, then try again", entry.login);
    case Kind::TimedOut: return pane_text("Didn't answer in time");
    case Kind::Other: break;
  }
  return i18n::translate_with("Failed: {}", failure.detail);
}

std::vector<El> summaries_agent_rows(const DesktopWindowState& state, const ViewContext& context, std::vector<El>& layers) {
  std::vector<El> rows;
  rows.push_back(agent_row(state, context, layers));
  const auto* ready = ready_check(state);
  if (!ready) return rows;
  const auto& meetings = state.saved.meetings;
  if (!ready->models.empty()) {
    rows.push_back(agent_option_row(state, context, "agent-model", pane_text("Model"), ready->models, meetings.agent_model,
                                    &set_model, layers));
  }
  if (!ready->efforts.empty()) {
    // With a "low" effort on offer, low is the default the agent gets and no "Default" is listed.
    const bool has_low = std::ranges::any_of(ready->efforts, [](const auto& choice) { return choice.value == "low"; });
    if (has_low) {
      const auto current = meetings.agent_effort ? meetings.agent_effort : std::optional<std::string>("low");
      rows.push_back(described_row(context, "agent-effort", nullptr, pane_text("Thinking"),
                                   pane_text("Choose how much reasoning the model should use"),
                                   option_select(state, context, "agent-effort", ready->efforts, current, false, &set_effort, layers)));
    } else {
      rows.push_back(agent_option_row(state, context, "agent-effort", pane_text("Thinking"), ready->efforts,
                                      meetings.agent_effort, &set_effort, layers));
    }
  }
  return rows;
}

}  // namespace tavrin::kivra_ui::meetings
