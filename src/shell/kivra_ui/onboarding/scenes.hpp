#pragma once
// The onboarding preview scenes: preview window states (never linked to the running app, so they
// write nothing and send no host request) with forced permission and account states, opened on
// the first-run page at a chosen page.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavrin::kivra_ui {
struct DesktopWindowState;
}

namespace tavrin::kivra_ui::onboarding {

// The macOS layout's scenes: variant 0 signed out … 7 at meetings.
void mac_scene(DesktopWindowState& state, std::uint8_t variant, std::uint8_t page);
// The other platforms' scenes: variant 0 signed out, 1 signing in, 2 sign-in failed, 3 ready,
// 4 ready with paste access to ask for.
void generic_scene(DesktopWindowState& state, std::uint8_t variant, std::uint8_t page);
// A window that shows only the microphone row, denied.
void microphone_only_scene(DesktopWindowState& state);

// The window state of the onboarding scene `name`, or none for another name.
std::optional<DesktopWindowState> scene(std::string_view name);

}  // namespace tavrin::kivra_ui::onboarding
