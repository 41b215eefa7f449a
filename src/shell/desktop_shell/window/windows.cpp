#include "desktop_shell/window/windows.hpp"

#include "app_settings/apply.hpp"
#include "kivra_ui/capture_capsule/ink.hpp"
#include "kivra_ui/overlays/instances.hpp"

namespace tavrin::desktop_shell::inline window {

ShellOverlay create_ink_overlay(kivra::app::App& app, bool show_overlays_in_recordings,
                                std::shared_ptr<capture_host::PenAndInk> pen_and_ink) {
  const auto s = kivra_ui::overlays::ink_overlay(show_overlays_in_recordings);
  return ShellOverlay{s.name, s.width, s.height, s.capture_excluded,
                      kivra_ui::capture_capsule::ink::open_overlay(app, show_overlays_in_recordings,
                                                                   std::move(pen_and_ink))};
}

ShellOverlay create_ink_overlay(kivra::app::App& app, std::shared_ptr<capture_host::PenAndInk> pen_and_ink) {
  return create_ink_overlay(app, app_settings::show_overlays_in_recordings(), std::move(pen_and_ink));
}

bool publish_capsule_sink(capture_host::PenAndInk& pen_and_ink, std::shared_ptr<capture_host::sink::CapsuleSink> sink) {
  return pen_and_ink.capsule_sink.set_capsule_sink(std::move(sink));
}

}  // namespace tavrin::desktop_shell::window
