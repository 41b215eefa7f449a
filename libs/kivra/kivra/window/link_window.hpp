#pragma once
// A native window as its display link sees it, and the services the app's links run on: the
// monotonic clock and low power mode from the power-profiles daemon.

#include "kivra/platform/display_link.hpp"

namespace kivra::window {

class SystemWindow;

class SdlLinkWindow final : public platform::display_link::LinkWindow {
 public:
  explicit SdlLinkWindow(const SystemWindow& window) : window_(window) {}
  bool has_display() override;
  std::optional<platform::display_link::Display> display() override;

 private:
  const SystemWindow& window_;
};

platform::display_link::Services link_services();

}  // namespace kivra::window
