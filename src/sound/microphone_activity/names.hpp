#pragma once
// One canonical identifier per call or browser app, whatever bundle identifier or executable
// name a process of it reports, and the names people know these apps by.

#include <optional>
#include <string>
#include <string_view>

namespace tavrin::microphone_activity {

std::optional<std::string> canonical_app_id(std::string_view name, std::optional<std::string_view> other_name = std::nullopt);
bool is_browser(const std::optional<std::string>& canonical_id);
std::optional<std::string> known_app_name(std::string_view canonical_id);
bool is_helper_process(std::string_view bundle_id);
std::string display_name_for(std::string_view bundle_id, const std::optional<std::string>& localized_name);

}  // namespace tavrin::microphone_activity
