#pragma once
// The first-run sentence page: the shortcut explained for its trigger mode, a field the first
// dictated sentence lands in, the practice's progress, and Skip, Next or Try again.

#include <cstdint>

#include "kivra_ui/first_run/page.hpp"

namespace tavrin::kivra_ui::first_run {

// The shortcut's trigger mode: 0 hold with double-tap lock, 1 hold only, 2 toggle, 3 double-tap
// only (with a key).
std::uint8_t trigger_mode(const app_settings::AppSettings& settings);

StepPage sentence_page(const ViewContext& context, const DesktopWindowState& state);

}  // namespace tavrin::kivra_ui::first_run
