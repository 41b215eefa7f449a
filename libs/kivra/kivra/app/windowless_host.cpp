#include "kivra/app/windowless_host.hpp"

#include "base/panic.hpp"

namespace kivra::app {

namespace {
SceneState initial_state(const MainWindow& description) {
  if (!description.initial_state) base::fatal("the main window has no initial-state function");
  return description.initial_state();
}
}  // namespace

WindowlessHost::WindowlessHost(const MainWindow& description, AppHandle handle, window::WakeProxy proxy,
                               std::size_t slot)
    : handle_(std::move(handle)), runtime_(initial_state(description)) {
  handle_.set_waker([proxy = std::move(proxy), slot] {
    proxy.send(window::WakeEvent{window::WakeEvent::Kind::app, slot, 0});
  });
}

void WindowlessHost::open(window::ActiveLoop& loop) {
  if (opened_) return;
  opened_ = true;
  pump(loop);
}

bool WindowlessHost::step(window::ActiveLoop& loop) {
  if (opened_ && !closed_) pump(loop);
  return false;
}

void WindowlessHost::pump(window::ActiveLoop& loop) {
  bool exit_asked = false;
  // Closures queued while these run stay queued for the next turn.
  for (auto& closure : handle_.take_queue()) {
    runtime_.run_with_tx(closure, [&](el::tx::Tx& tx) {
      switch (tx.close_request()) {
        case el::tx::CloseRequest::quit_app:
          exit_asked = true;
          break;
        case el::tx::CloseRequest::close_window:
          kept_ = CloseWindow{};
          break;
        case el::tx::CloseRequest::none:
          break;
      }
    });
  }
  // No frame step ever takes the pending transaction of a window that draws nothing: what the
  // closures asked beyond the requests served above is dropped here rather than piling up.
  runtime_.pending = el::tx::Tx{};
  AppRequests requests = handle_.take_requests();
  if (requests.exit || exit_asked) {
    exited_ = true;
    loop.exit();
    return;
  }
  if (requests.window) kept_ = std::move(requests.window);
}

window::ReopenState WindowlessHost::reopen_state() {
  return window::ReopenState{std::nullopt, !closed_, false, false, keeps_app_alive()};
}

void WindowlessHost::restore(window::ActiveLoop& loop) {
  if (opened_ && !closed_ && handle_.has_pending()) pump(loop);
}

void WindowlessHost::bring_to_front() {
  if (opened_ && !closed_) kept_ = FocusWindow{};
}

}  // namespace kivra::app
