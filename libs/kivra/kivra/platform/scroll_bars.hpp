#pragma once
// The desktop's scroll-bar settings for the scroll-bar widget: read from the desktop portal
// (GNOME's "overlay-scrolling": overlay scrollers shown while scrolling, else ones always shown;
// no setting makes a click in the track jump), cached for the process and refreshed on change.
// A view build reads them through the scope its runtime opens, with that runtime's id.

#include <cstdint>
#include <optional>

#include "kivra/runtime/window/system_settings.hpp"

namespace kivra::platform::scroll_bars {

using ScrollBarPrefs = runtime::system_settings::ScrollBarPrefs;
using ShowScrollBars = runtime::system_settings::ShowScrollBars;
using Scope = runtime::system_settings::ScrollBarScope;

// The cached settings; with none cached, on the main thread a fresh reading (stored), elsewhere
// the defaults (not stored).
ScrollBarPrefs current();
// On the main thread a fresh reading, stored; elsewhere the cached settings or the defaults.
ScrollBarPrefs reread();
// The settings as one reading of the portal gives them.
ScrollBarPrefs from_portal();

inline Scope scope(std::optional<ScrollBarPrefs> prefs, std::uint64_t runtime_id) { return Scope(prefs, runtime_id); }
// The id of the thread's scope; 0 outside every scope.
std::uint64_t current_runtime_id();
// The scope's settings, or `current` outside every scope.
ShowScrollBars system_scroll_bars();
bool system_scroller_jumps();
bool system_scroller_overlay();

}  // namespace kivra::platform::scroll_bars
