#pragma once
// Finishing first-run setup: the choices saved when they changed, the completion marker when the
// app can dictate, the vision models fetched when visual identification was switched on, and the
// first-run page closed.

namespace tavrin::kivra_ui {
struct DesktopWindowState;
}

namespace tavrin::kivra_ui::onboarding {

void finish_setup(DesktopWindowState& state);

}  // namespace tavrin::kivra_ui::onboarding
