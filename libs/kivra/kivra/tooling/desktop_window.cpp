#include "kivra/tooling/desktop_window.hpp"

#include <chrono>

#include "kivra/tooling/desktop_run.hpp"
#include "kivra/tooling/script_input.hpp"
#include "kivra/tooling/snapshot.hpp"

namespace kivra::desktop {

HostWindow::HostWindow(DeskHostPtr host)
    : host_(std::move(host)), reads_(tooling::reads::of(host_->runtime)),
      resize_base_{host_->frame.width, host_->frame.height} {}

void HostWindow::show(bool visible) {
  host_->visible = visible;
  host_->runtime.set_visible(visible);
  if (host_->runtime.live().live_wake) host_->runtime.live().live_wake->visible(visible);
  if (host_->app && host_->primary) host_->app->shared().main_visible.store(visible, std::memory_order_release);
}

Front HostWindow::desk_step(const displays::VirtualDesktop& desk, double t) {
  host_->serve();
  follow_whereabouts(*host_, desk, t);
  Front asked;
  if (!host_->app) return asked;
  // What is left of the app's requests once its placement is served: showing, focusing, hiding.
  const app::AppRequests requests = host_->app->take_requests();
  if (requests.window) {
    std::visit(
        [&](const auto& r) {
          using T = std::decay_t<decltype(r)>;
          if constexpr (std::is_same_v<T, app::ShowWindow> || std::is_same_v<T, app::FocusWindow>) {
            show(true);
            asked = Front{true, true};
          } else {
            show(false);
            host_->hidden();
          }
        },
        *requests.window);
  }
  if (requests.focus) asked = Front{true, true};
  return asked;
}

bool HostWindow::has_pending() const { return host_->app && host_->app->has_pending(); }

bool HostWindow::needs_step() const { return host_->runtime.frame().needs_rebuild || host_->runtime.frame().needs_relayout; }

void HostWindow::step(double seconds) { host_->advance(seconds); }

void HostWindow::set_key(bool key) {
  if (key) last_focus_ = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  host_->set_focus(key);
}

void HostWindow::input(const tooling::Ev& ev, float x, float y) {
  (void)tooling::script_input::deliver(host_->runtime, ev.kind, x, y, resize_base_);
  // A scripted resize changes the window, not only its layout: the desk draws the new frame.
  if (std::holds_alternative<tooling::ev_kind::Resize>(ev.kind)) {
    host_->frame.width = host_->runtime.window().width;
    host_->frame.height = host_->runtime.window().height;
  }
}

void HostWindow::pointer_left() { host_->runtime.pointer_left(); }

std::optional<std::array<float, 2>> HostWindow::element_point(std::string_view key) const {
  return reads_->element_point(key);
}

std::optional<std::array<float, 2>> HostWindow::pointer_point() const {
  const auto& p = host_->runtime.pointer().pointer;
  if (!p) return std::nullopt;
  return std::array{p->x, p->y};
}

std::expected<void, tooling::Error> HostWindow::shortcut(const tooling::Shortcut& chord) {
  if (auto pressed = host_->press_chord(chord); !pressed) {
    return std::unexpected(tooling::Error(tooling::ErrorKind::script, pressed.error().text()));
  }
  return {};
}

ReopenState HostWindow::reopen_state() const {
  return ReopenState{last_focus_, true, host_->visible, false, host_->primary};
}

bool HostWindow::offer_reopen(bool some_on_screen) {
  (void)some_on_screen;
  if (!host_->reopen) return false;
  const bool handled = host_->runtime.run_with_tx(
      [&hook = host_->reopen](states::States& s, el::tx::Tx& tx) { return hook(s, tx); });
  host_->runtime.request_rebuild();
  return handled;
}

Front HostWindow::bring_to_front() {
  show(true);
  return Front{true, true};
}

std::expected<void, tooling::Error> HostWindow::menu(std::string_view id) {
  if (auto picked = host_->pick_menu(id); !picked) {
    return std::unexpected(tooling::Error(tooling::ErrorKind::script, picked.error().text()));
  }
  return {};
}

std::expected<void, tooling::Error> HostWindow::answer_popup_menu(std::optional<std::string> id) {
  const auto answered = host_->answer_popup_menu(id);
  if (answered == runtime::RuntimeCore::PopupAnswer::answered) return {};
  return std::unexpected(
      tooling::Error(tooling::ErrorKind::script, tooling::script_input::popup_failure(answered, id)));
}

std::expected<void, tooling::Error> HostWindow::answer_file_dialog(std::optional<std::string> path) {
  if (auto answered = host_->answer_file_dialog(std::move(path)); !answered) {
    return std::unexpected(tooling::Error(tooling::ErrorKind::script, answered.error().display_text()));
  }
  return {};
}

int HostWindow::appearance() const {
  switch (host_->runtime.background_is_dark()) {
    case runtime::RuntimeCore::Darkness::dark:
      return 1;
    case runtime::RuntimeCore::Darkness::light:
      return 0;
    case runtime::RuntimeCore::Darkness::unknown:
      break;
  }
  return 2;
}

base::json::Value HostWindow::tree(double t) const { return tooling::trace::snapshot(*reads_, t); }

std::optional<std::string> HostWindow::finish() {
  if (!host_->override_report) return std::nullopt;
  return host_->override_report();
}

}  // namespace kivra::desktop
