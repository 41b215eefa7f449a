#pragma once
// The first-run page: a full-window layer over the main window while setup is open, with the
// brand column and its steps list on the left and the current step's page in a card on the right.
// It only shows the onboarding record; clicks become onboarding events and settings changes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kivra_ui/pieces/rows.hpp"
#include "kivra_ui/window_state.hpp"

namespace tavrin::kivra_ui::first_run {

// One row of the permission snapshot.
struct PermissionRow {
  bool current = false;
  std::uint8_t kind = 0;   // 0 microphone, 1 accessibility, 2 the cloud sign-in
  std::uint8_t state = 0;  // `PermissionState`: 0 allowed … 7 sign-in failed
  friend bool operator==(const PermissionRow&, const PermissionRow&) = default;
};

struct PermissionSnapshot {
  std::vector<PermissionRow> rows;
  bool all_set = false;
  bool relaunch_deferred = false;
  bool needs_restart = false;
};

// The rows the first-run views show for an onboarding record.
PermissionSnapshot permission_rows(const desktop::onboarding::OnboardingState& state);

// What a page builder returns: its content, its footer, and the empty band above the content.
struct StepPage {
  kivra::el::El content;
  std::optional<kivra::el::El> footer;
  float top = 40;
  // Open pop-ups of the page's controls, laid over the whole page.
  std::vector<kivra::el::El> layers;
};

// The lead paragraph under a step heading.
kivra::el::El lead(const ViewContext& context, std::string text);

// The shortcut's keycaps as Linux names them: "Ctrl", "Alt", "Shift", "Super", then the key.
std::vector<std::string> shortcut_key_labels(const app_settings::hotkeys::Hotkey& shortcut);

// Appends the page to `layers` when the first-run page is open; whether it did.
bool view(const ViewContext& context, const DesktopWindowState& state, std::vector<kivra::el::El>& layers);

}  // namespace tavrin::kivra_ui::first_run
