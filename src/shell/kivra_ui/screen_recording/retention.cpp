#include "kivra_ui/screen_recording/retention.hpp"

#include "desktop/i18n.hpp"

namespace tavrin::kivra_ui::screen_recording {

std::string retention_label(std::optional<std::uint32_t> media_days, std::optional<std::uint32_t> bundle_days) {
  namespace i18n = desktop::i18n;
  if (media_days == 7U && bundle_days == 30U) return std::string(i18n::translate("Video for 7 days"));
  if (media_days == 30U && bundle_days == 90U) return std::string(i18n::translate("Video for 30 days"));
  if (media_days) return i18n::translate_with("Video for {} days", std::to_string(*media_days));
  return std::string(i18n::translate("Forever"));
}

const OpenLayer& retention_layer() {
  static const OpenLayer layer(9, 0, 0, "capture-retention");
  return layer;
}

void set_retention(DesktopWindowState& state, std::uint8_t choice) {
  if (choice >= std::size(kRetentionPresets)) return;
  state.open_popup.reset();
  auto settings = state.collect_settings();
  settings.capture.media_days = kRetentionPresets[choice].media_days;
  settings.capture.bundle_days = kRetentionPresets[choice].bundle_days;
  state.save_settings(std::move(settings));
}

}  // namespace tavrin::kivra_ui::screen_recording
