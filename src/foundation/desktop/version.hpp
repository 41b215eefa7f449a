#pragma once
// The app's version, as the status report and the Agent Client Protocol's client information give it.

#include <string_view>

namespace tavrin::desktop {

inline constexpr std::string_view APP_VERSION = "1.0.4";

}  // namespace tavrin::desktop
