#pragma once
// The host of one overlay scene type: the scene's runtime and the host core (core.hpp) that
// carries every algorithm, behind the event loop's host interface. The app never holds the host:
// `create` hands it to the application object and returns the overlay's handle.

#include <functional>
#include <memory>
#include <utility>

#include "kivra/app/app.hpp"
#include "kivra/el/el.hpp"
#include "kivra/overlay/overlay.hpp"
#include "kivra/overlay_host/config.hpp"
#include "kivra/overlay_host/core.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/text/text_system.hpp"

namespace kivra::overlay {

template <class S>
class OverlayHost final : public window::AnyHost {
 public:
  OverlayHost(OverlayConfig<S> config, S state, Instant now = std::chrono::steady_clock::now())
      : runtime_(std::move(state), runtime_config(config), view_of(config)),
        attach_hook_(std::move(config.attach_hook)),
        core_(std::move(static_cast<OverlaySettings&>(config)), runtime_, &runtime_.state(), now) {
    if (config.on_tick) {
      runtime_.set_tick_hook([f = std::move(config.on_tick), s = &runtime_.state()](double t, states::States&,
                                                                                  el::tx::Tx& tx) {
        return f(*s, tx, t);
      });
    }
    if (config.on_key) {
      runtime_.set_key_hook([f = std::move(config.on_key), s = &runtime_.state()](
                              states::States&, const edit::keys::KeyEvent& event, el::tx::Tx& tx) {
        return f(*s, event, tx);
      });
    }
    if (config.on_window_focus) {
      runtime_.set_window_focus_hook([f = std::move(config.on_window_focus), s = &runtime_.state(),
                                    rt = static_cast<runtime::RuntimeCore*>(&runtime_)](states::States&, bool focused,
                                                                                        el::tx::Tx& tx) {
        rt->request_window_focus(f(*s, focused, tx));
      });
    }
  }

  // Builds the host, gives it to the app and returns the overlay's handle.
  static OverlayHandle<S> create(app::App& app, OverlayConfig<S> config, S state) {
    auto host = std::make_unique<OverlayHost<S>>(std::move(config), std::move(state));
    OverlayHandle<S> handle(host->core_.shared());
    app = std::move(app).overlay(std::move(host));
    return handle;
  }

  OverlayHandle<S> handle() const { return OverlayHandle<S>(core_.shared()); }
  OverlayHostCore& core() { return core_; }
  runtime::Runtime<S>& runtime() { return runtime_; }

  // --- The event loop's slots, in the interface's order.
  void begin_iteration(window::StartCause cause) override { core_.on_wake(cause); }
  std::optional<Instant> wake_deadline() override { return core_.wake_at(std::chrono::steady_clock::now()); }
  void open(window::ActiveLoop&) override { core_.apply_requests(std::chrono::steady_clock::now()); }
  void deliver(const window::WakeEvent& event) override {
    core_.on_user_event(event, std::chrono::steady_clock::now());
  }
  bool owns_window(window::WindowId id) override { return core_.owns_window(id); }
  void window_event(window::ActiveLoop& loop, window::WindowId, const window::WindowEvent& event) override {
    core_.window_event(event, std::chrono::steady_clock::now());
    if (core_.take_exit_request()) loop.exit("an overlay asked to quit as its window's focus changed");
  }
  bool step(window::ActiveLoop&) override {
    core_.end_of_turn(std::chrono::steady_clock::now());
    return false;
  }
  bool is_closed() override { return false; }
  void close() override {}
  void release() override { core_.release(); }
  bool keeps_app_alive() override { return false; }
  window::ReopenState reopen_state() override { return {}; }
  bool offer_reopen(window::ActiveLoop&, bool) override { return false; }
  void restore(window::ActiveLoop&) override {}
  void bring_to_front() override {}
  // The loop's two callbacks: the overlay's own wake (requests waiting) and its refresh wake,
  // which the display link calls.
  // The same under the name the app side gives it.
  void attach(window::WakeCallback wake, window::WakeCallback redraw, window::SharedCell cell) {
    bind_wake(std::move(wake), std::move(redraw), std::move(cell));
  }
  void bind_wake(window::WakeCallback wake, window::WakeCallback redraw, window::SharedCell) override {
    core_.attach(wake, redraw);
    if (attach_hook_) {
      auto hook = std::exchange(attach_hook_, nullptr);
      hook(runtime_.state(), [shared = core_.shared()] { shared->refresh(); });
    }
  }

 private:
  static runtime::Config runtime_config(const OverlayConfig<S>& config) {
    runtime::Config c;
    c.host_flag = config.env_first;
    c.text = config.text ? config.text
                         : std::make_shared<text::TextSystem>(text::TextSystem::for_window({}, {"Inter", "Inter"}));
    c.width = config.width;
    c.height = config.height;
    c.pixel_scale = 1.0F;
    return c;
  }
  static typename runtime::Runtime<S>::View view_of(const OverlayConfig<S>& config) { return config.view; }

  runtime::Runtime<S> runtime_;
  std::function<void(S&, std::function<void()>)> attach_hook_;
  OverlayHostCore core_;
};

// The configuration under the name the app side gives it.
template <class S>
using OverlayOptions = OverlayConfig<S>;

}  // namespace kivra::overlay

template <class S>
kivra::overlay::OverlayHandle<S> kivra::app::App::overlay(overlay::OverlayConfig<S> config, S state) & {
  return overlay::OverlayHost<S>::create(*this, std::move(config), std::move(state));
}
