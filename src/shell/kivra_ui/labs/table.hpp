#pragma once
// The Labs table: the features the Labs page offers, as rows in their groups (open or closed,
// kept in `labs` › `groups` of "settings.json"), their switches and the Labs links.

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

using ::tavrin::labs::LabsFeature;

// The categories (the page's groups) by number: dictation, output, history, meetings, annotate,
// shortcuts; NO_CATEGORY is all of them.
using LabsCategory = std::uint8_t;
inline constexpr LabsCategory NO_CATEGORY = 255;
extern const std::array<std::string_view, 6> GROUP_NAMES;
// The category of an exact, lower-case name of GROUP_NAMES; NO_CATEGORY for anything else.
LabsCategory category_from_name(std::string_view name);
// The group number of each Labs feature.
std::uint8_t group_of(LabsFeature feature);

// One offered feature as the page shows it, rebuilt at every call.
struct LabsRow {
  std::string title;        // translated
  std::string description;  // translated: the feature's, or why it cannot be switched
  std::string_view icon;    // the icon's name
  LabsFeature feature = LabsFeature::playground;
  LabsCategory category = 0;
  bool on = false;  // the feature's value in the window's edit state; off while disabled
  bool disabled = false;
};

// What the rows depend on besides the settings: the platform (0 Linux, 1 macOS, 2 Windows),
// whether Meetings is available, whether the keyboard layout can be read, whether the shortcut
// sharing row is offered, whether the system can keep a screen replay, and the policy.
struct RowsContext {
  std::uint8_t platform = 0;
  bool meetings = true;
  bool keyboard_layout = true;
  bool share_shortcut = false;
  bool replay = false;
  policy::PolicyFlags policy;
};
// The running build's context for the window.
RowsContext rows_context(const DesktopWindowState& state);

// The offered rows in page order; the playground never has one.
std::vector<LabsRow> feature_rows(const DesktopWindowState& state, const RowsContext& context);
std::vector<LabsRow> feature_rows(const DesktopWindowState& state);
// The first row whose feature key is `key`, byte for byte.
const LabsRow* find_row(const std::vector<LabsRow>& rows, std::string_view key);

// A group is open when stored so; otherwise while one of its features is on.
bool group_open(const DesktopWindowState& state, std::uint8_t group);
// Before a switched-on feature goes off: a group without a stored state that is open only
// because a feature of it is on is stored open, so it stays open.
void keep_group_open(DesktopWindowState& state, std::uint8_t group);
// Opens a closed group or closes an open one, and saves.
void toggle_labs_section(DesktopWindowState& state, std::uint8_t group);
// The filter chips and the on-only tab: shown at once, without the page's motion.
void choose_labs_chip(DesktopWindowState& state, kivra::el::tx::Tx& tx, LabsCategory chip);
void toggle_labs_tab(DesktopWindowState& state, kivra::el::tx::Tx& tx);
// Hands the element's action to the window; always handled.
bool on_action(const WindowAction& action, DesktopWindowState& state, FrameOutput& frame);

// A Labs link as read from "tavrin://labs/{feature}?category=…&search=…&tab=on".
struct LabsLink {
  std::optional<std::string> feature;   // the path, when not empty
  std::optional<std::string> category;  // lower-cased
  std::optional<std::string> search;    // not blank, kept untrimmed
  bool tab = false;
  friend bool operator==(const LabsLink&, const LabsLink&) = default;
};

// Opens the Labs page over the Dictation pane with a fresh page state and what the link names;
// names that are not found are logged and left out. Without `--labs` it only shows Dictation.
void apply_link(DesktopWindowState& state, const LabsLink& link, kivra::el::tx::Tx& tx);
void apply_link(DesktopWindowState& state, const LabsLink& link, kivra::el::tx::Tx& tx, const RowsContext& context);
// The Labs entry of the navigation: opens the page fresh over Dictation, or closes it.
void toggle_page(DesktopWindowState& state, kivra::el::tx::Tx& tx);

// A Labs feature's switch, unless the administrator's policy holds it: a feature that is on first
// keeps its group open, then the saved value's opposite is saved at once; Keyboard language also
// closes the open layer, and Pause browser turned on asks the running app for browser control
// once.
void toggle_labs_feature(DesktopWindowState& state, ::tavrin::labs::LabsFeature feature, policy::PolicyFlags flags);

}  // namespace tavrin::kivra_ui::labs
