#pragma once
// Changing a Labs switch in the running app: one settings-set request over the local API. It sits
// above the Labs features, which the settings use without the local API.

#include <string_view>

#include "labs/labs.hpp"

namespace tavrin::labs {

// Asks the running app to set one setting; `value` is "true" or "false".
RunningAppAnswer set_in_running_app(std::string_view key, std::string_view value);

}  // namespace tavrin::labs
