#pragma once
// The Labs page of the desktop window: its rows, its groups (open or closed, kept in `labs` ›
// `groups` of "settings.json"), its switches and its links.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivra_ui/window_state.hpp"
#include "labs/labs.hpp"
#include "policy/policy.hpp"

namespace tavrin::kivra_ui::labs {

// The groups by number: dictation, output, history, meetings, annotate, shortcuts.
extern const std::array<std::string_view, 6> GROUP_NAMES;
// The group number of each Labs feature.
std::uint8_t group_of(::tavrin::labs::LabsFeature feature);

struct FeatureRow {
  std::string title;
  std::string description;
  ::tavrin::labs::LabsFeature feature;
  std::uint8_t group = 0;
  bool on = false;  // in the window's edit state
  bool unavailable = false;
};

// One row per Labs feature this build offers, in feature order.
std::vector<FeatureRow> feature_rows(const DesktopWindowState& state, const ::tavrin::labs::Offering& offering);
std::vector<FeatureRow> feature_rows(const DesktopWindowState& state);

// A group is open when stored so; otherwise while one of its features is on.
bool group_open(const DesktopWindowState& state, std::uint8_t group);
// Before a switched-on feature goes off: a group without a stored state that is open only
// because a feature of it is on is stored open, so it stays open.
void keep_group_open(DesktopWindowState& state, std::uint8_t group);
// Opens a closed group or closes an open one, and saves.
void toggle_group(DesktopWindowState& state, std::uint8_t group);
// Flips a feature's switch in the edit state, unless the administrator policy forces it off.
void toggle_switch(DesktopWindowState& state, ::tavrin::labs::LabsFeature feature, policy::PolicyFlags flags);
// Hands the element's action to the window; always handled.
bool on_action(const WindowAction& action, DesktopWindowState& state, FrameOutput& frame);
// Opens the Labs page when the window offers it, on the category and feature the link's path
// names: "{feature}", "{category}" or "{category}/{feature}". A name that is not found is logged
// and the page opens without it.
void open_labs_link(DesktopWindowState& state, std::string_view path, FrameOutput& frame,
                    const ::tavrin::labs::Offering& offering);
void open_labs_link(DesktopWindowState& state, std::string_view path, FrameOutput& frame);

}  // namespace tavrin::kivra_ui::labs
