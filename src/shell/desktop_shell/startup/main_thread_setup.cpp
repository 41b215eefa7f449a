#include "desktop_shell/startup/main_thread_setup.hpp"

#include <mutex>
#include <string_view>

#include "base/log.hpp"
#include "history/history.hpp"
#include "kivra/platform/activation.hpp"
#include "kivra/platform/services.hpp"
#include "platform/desktop_session.hpp"
#include "desktop_shell/startup/shell.hpp"

namespace tavrin::desktop_shell::inline startup {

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
    // GNOME has no tray unless an extension adds one, so there the user would look for the
    // menu in vain; elsewhere a missing tray is a panel's choice the user made.
    if (hooks.say_where_the_menu_is &&
        ::platform::desktop_session::current().family == ::platform::desktop_session::Family::gnome) {
      hooks.say_where_the_menu_is(kNoTrayOnGnome);
    }
  }
  const bool visible = hooks.window_visible && hooks.window_visible();
  if (hooks.apply_dock_icon) hooks.apply_dock_icon(dock_icon_shown(visible, show_dock_icon, actions.has_value()));
  return actions;
}

namespace {
std::mutex g_pending_mutex;
std::optional<PendingSetup> g_pending;  // guarded by g_pending_mutex

class AppStatusOwner final : public status_item::StatusOwner {
 public:
  AppStatusOwner(kivra::app::AppHandle app, std::shared_ptr<history::History> history)
      : app_(std::move(app)), history_(std::move(history)) {}
  // A click on the icon is the reopen's other source beside a second launch: both go through the
  // app's reopen method, which runs the shell's own handler on the main thread.
  void reopen() override {
    BASE_INFO(kLogTarget, "reopen from the status item");
    kivra::platform::reopen::request();
  }
  void run_on_main(std::function<void()> task) override {
    app_.update([task = std::move(task)](kivra::states::States&, kivra::el::tx::Tx&) {
      task();
      return false;
    });
  }
  void wake_main_loop() override { desktop_shell::wake_main_loop(); }
  std::shared_ptr<history::History> dictation_history() override { return history_; }

 private:
  kivra::app::AppHandle app_;
  std::shared_ptr<history::History> history_;
};
}  // namespace

void store_pending_setup(PendingSetup setup) {
  std::lock_guard lock(g_pending_mutex);
  g_pending = std::move(setup);
}

void main_thread_setup() {
  if (!kivra::platform::on_main_thread()) {
    BASE_ERROR(kLogTarget, "Tavrin's main-thread setup ran off the main thread");
    return;
  }
  std::optional<PendingSetup> pending;
  {
    std::lock_guard lock(g_pending_mutex);
    pending.swap(g_pending);
  }
  if (!pending) return;
  auto actions = set_up_status_item(std::move(pending->status), pending->show_dock_icon, pending->hooks);
  if (pending->start_pump) pending->start_pump(std::move(actions));
}

std::shared_ptr<status_item::StatusOwner> app_status_owner(kivra::app::AppHandle app,
                                                           std::shared_ptr<history::History> history) {
  return std::make_shared<AppStatusOwner>(std::move(app), std::move(history));
}

std::string panic_message(const std::exception_ptr& payload) {
  return "the listener panicked: " + payload_text(payload).value_or("unknown cause");
}

}  // namespace tavrin::desktop_shell::startup
