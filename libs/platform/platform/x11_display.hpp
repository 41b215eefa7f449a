#pragma once
// Whether an X display is in reach, and the few facts of it that callers above need.

#include <optional>
#include <string_view>

namespace platform::x11 {

// True when the display that DISPLAY names accepts a connection; the connection is closed again.
bool display_reachable();

// The "Xft.dpi" value of the display's X resources, when it is set to a positive number.
std::optional<double> xft_dpi();

// The number from an X resource text ("Xft.dpi:\t144\n..."), when it holds a positive one.
std::optional<double> xft_dpi_from(std::string_view resources);

}  // namespace platform::x11
