#include "macos_kivra/windows.hpp"

#include "app_settings/apply.hpp"

namespace tavrin::macos_kivra {

MeetingCapsules create_meeting_capsules(base::Sender<meeting::CapsuleRequest> requests) {
  using kivra::overlay::OverlayHost;
  return MeetingCapsules{
      OverlayHost::create("meeting capsule", {.title = "Tavrin meeting", .width = 420, .height = 64}),
      OverlayHost::create("meeting capsule", {.title = "Tavrin meeting recording", .width = 640, .height = 48}),
      std::make_shared<std::atomic<std::uint64_t>>(0),
      std::make_shared<MeetingCapsules::Pending>(),
      std::move(requests),
  };
}

kivra::overlay::OverlayHandle create_ink_overlay(bool show_overlays_in_recordings) {
  return kivra::overlay::OverlayHost::create(
      "ink", {.title = "Tavrin ink", .width = 1440, .height = 900, .capture_excluded = !show_overlays_in_recordings});
}

kivra::overlay::OverlayHandle create_ink_overlay() {
  return create_ink_overlay(app_settings::show_overlays_in_recordings());
}

bool publish_capsule_sink(std::shared_ptr<capture_host::sink::CapsuleSink> sink) {
  return capture_host::sink::set_capsule_sink(std::move(sink));
}

}  // namespace tavrin::macos_kivra
