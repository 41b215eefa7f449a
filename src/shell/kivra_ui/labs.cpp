#include "kivra_ui/labs.hpp"

#include "base/log.hpp"
#include "desktop/i18n.hpp"

namespace tavrin::kivra_ui::labs {

namespace {

using ::tavrin::labs::LabsFeature;

// Group numbers by feature number.
constexpr std::uint8_t kGroups[::tavrin::labs::FEATURE_COUNT] = {
    0, 3, 1, 0, 5, 0, 5, 5, 1, 1, 1, 1, 3, 5, 1, 1, 5, 5, 5,
    2, 2, 0, 3, 5, 2, 0, 0, 3, 1, 3, 0, 3, 3, 4, 3, 3, 4,
};

}  // namespace

const std::array<std::string_view, 6> GROUP_NAMES{"dictation", "output", "history", "meetings", "annotate", "shortcuts"};

std::uint8_t group_of(LabsFeature feature) { return kGroups[static_cast<std::size_t>(feature)]; }

bool group_open(const DesktopWindowState& state, std::uint8_t group) {
  const auto& groups = state.saved.labs.groups;
  if (auto stored = groups.find(std::string(GROUP_NAMES[group])); stored != groups.end()) return stored->second;
  for (const auto& row : feature_rows(state)) {
    if (row.group == group && row.on) return true;
  }
  return false;
}


std::vector<FeatureRow> feature_rows(const DesktopWindowState& state, const ::tavrin::labs::Offering& offering) {
  std::vector<FeatureRow> rows;
  for (std::size_t i = 0; i < ::tavrin::labs::FEATURE_COUNT; ++i) {
    const auto feature = static_cast<LabsFeature>(i);
    if (!::tavrin::labs::is_offered(feature, offering)) continue;
    const auto& info = ::tavrin::labs::feature_info(feature);
    rows.push_back({std::string(info.id), std::string(desktop::i18n::translate(info.description)), feature,
                    group_of(feature), ::tavrin::labs::feature_value(feature, state.edit), false});
  }
  return rows;
}

std::vector<FeatureRow> feature_rows(const DesktopWindowState& state) {
  return feature_rows(state, ::tavrin::labs::Offering::this_build());
}

void keep_group_open(DesktopWindowState& state, std::uint8_t group) {
  const std::string name(GROUP_NAMES[group]);
  if (state.saved.labs.groups.contains(name)) return;
  bool any_on = false;
  for (const auto& row : feature_rows(state)) any_on = any_on || (row.group == group && row.on);
  if (!any_on) return;
  auto settings = state.collect_settings();
  settings.labs.groups[name] = true;
  state.save_settings(settings);
}

void toggle_group(DesktopWindowState& state, std::uint8_t group) {
  const bool open = group_open(state, group);
  auto settings = state.collect_settings();
  settings.labs.groups[std::string(GROUP_NAMES[group])] = !open;
  state.save_settings(settings);
}

void toggle_switch(DesktopWindowState& state, LabsFeature feature, policy::PolicyFlags flags) {
  if (flags.has(policy::DISABLE_LABS)) return;
  if (feature == LabsFeature::annotate_replay && flags.has(policy::DISABLE_ANNOTATE)) return;
  const bool on = ::tavrin::labs::feature_value(feature, state.edit);
  if (on) keep_group_open(state, group_of(feature));
  ::tavrin::labs::set_feature_value(feature, state.edit, !on);
}

bool on_action(const WindowAction& action, DesktopWindowState& state, FrameOutput& frame) {
  state.apply_labs_action(action, frame);
  return true;
}

void open_labs_link(DesktopWindowState& state, std::string_view path, FrameOutput& frame,
                    const ::tavrin::labs::Offering& offering) {
  if (!::tavrin::labs::SHOW_LABS_PAGE.load(std::memory_order_acquire)) {
    BASE_INFO("tavrin::kivra_ui::labs", "ignoring Labs link because --labs is not enabled");
    return;
  }
  state.commit_settings_edit(0, frame);
  state.force_section_switch = true;
  state.labs_group.reset();
  state.labs_target.reset();

  const std::size_t slash = path.find('/');
  std::string_view category = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
  std::string_view feature = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (slash == std::string_view::npos) {
    // A lone name is a category when it names one, else a feature.
    for (std::size_t group = 0; group < GROUP_NAMES.size(); ++group) {
      if (GROUP_NAMES[group] == path) {
        state.labs_group = static_cast<std::uint8_t>(group);
        return;
      }
    }
  } else {
    for (std::size_t group = 0; group < GROUP_NAMES.size(); ++group) {
      if (GROUP_NAMES[group] == category) state.labs_group = static_cast<std::uint8_t>(group);
    }
    if (!state.labs_group) BASE_WARN("tavrin::kivra_ui::labs", "a Labs link named no category", {"category", category});
  }
  if (feature.empty()) return;
  auto parsed = ::tavrin::labs::parse_feature(feature, offering);
  if (!parsed) {
    BASE_WARN("tavrin::kivra_ui::labs", "a Labs link named no feature this Tavrin has", {"feature", feature});
    return;
  }
  state.labs_target = std::string(feature);
  if (!state.labs_group) state.labs_group = group_of(*parsed);
}

void open_labs_link(DesktopWindowState& state, std::string_view path, FrameOutput& frame) {
  open_labs_link(state, path, frame, ::tavrin::labs::Offering::this_build());
}

}  // namespace tavrin::kivra_ui::labs
