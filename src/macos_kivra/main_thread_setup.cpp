#include "macos_kivra/main_thread_setup.hpp"

#include <string_view>

#include "base/log.hpp"

namespace tavrin::macos_kivra {

namespace {
constexpr const char* kLogTarget = "tavrin::macos_kivra";

std::optional<std::string> payload_text(const std::exception_ptr& payload) {
  if (!payload) return std::nullopt;
  try {
    std::rethrow_exception(payload);
  } catch (const char* text) {
    if (text != nullptr) return std::string(text);
  } catch (const std::string& text) {
    return text;
  } catch (std::string_view text) {
    return std::string(text);
  } catch (const std::exception& error) {
    return std::string(error.what());
  } catch (...) {
  }
  return std::nullopt;
}
}  // namespace

bool dock_icon_shown(bool window_visible, bool show_dock_icon, bool status_item_installed) {
  if (window_visible) return true;
  return show_dock_icon || !status_item_installed;
}

std::optional<base::Receiver<status_item::StatusAction>> set_up_status_item(status_item::StatusItemSetup setup,
                                                                            bool show_dock_icon,
                                                                            const StatusSetupHooks& hooks) {
  std::optional<base::Receiver<status_item::StatusAction>> actions;
  auto installed = status_item::install_status_item(std::move(setup));
  if (installed) {
    actions.emplace(std::move(*installed));
  } else {
    BASE_ERROR(kLogTarget, "could not install Tavrin status item; opening the window",
               {"error", installed.error().alternate()});
    if (hooks.show_main_window) hooks.show_main_window();
  }
  const bool visible = hooks.window_visible && hooks.window_visible();
  if (hooks.apply_dock_icon) hooks.apply_dock_icon(dock_icon_shown(visible, show_dock_icon, actions.has_value()));
  return actions;
}

std::string panic_message(const std::exception_ptr& payload) {
  return "the listener panicked: " + payload_text(payload).value_or("unknown cause");
}

}  // namespace tavrin::macos_kivra
