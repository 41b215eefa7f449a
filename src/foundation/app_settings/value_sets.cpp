#include "app_settings/value_sets.hpp"

#include "base/json_record.hpp"

#include <array>

namespace tavrin::app_settings {

std::string_view display_name(SoundSet set) {
  static constexpr std::array<std::string_view, 7> kNames = {
      "Signature", "Classic", "Click", "Soft", "Wood", "Analog", "Thock"};
  auto index = static_cast<std::size_t>(set);
  return index < kNames.size() ? kNames[index] : kNames[1];
}

const base::json::Record<UpdateSettings>& json_record(base::json::For<UpdateSettings>) {
  static const auto record = base::json::record<UpdateSettings>(
      "UpdateSettings", base::json::field("channel", &UpdateSettings::channel));
  return record;
}

}  // namespace tavrin::app_settings
