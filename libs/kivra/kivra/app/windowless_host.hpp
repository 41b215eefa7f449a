#pragma once
// The main window's host while the app has no window of its own: it owns no native window, keeps
// the app alive until the app quits, and serves the app handle every turn, running the queued
// closures over the main scene's state. The window requests it cannot serve it keeps for the host
// that will.

#include <optional>

#include "kivra/app/app_handle.hpp"
#include "kivra/app/scene.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/window/any_host.hpp"

namespace kivra::app {

class WindowlessHost final : public window::AnyHost {
 public:
  // Builds the scene's state with its initial-state function and installs the app's waker.
  WindowlessHost(const MainWindow& description, AppHandle handle, window::WakeProxy proxy, std::size_t slot);

  void begin_iteration(window::StartCause) override {}
  std::optional<window::Instant> wake_deadline() override { return std::nullopt; }
  void open(window::ActiveLoop& loop) override;
  void deliver(const window::WakeEvent&) override {}
  bool owns_window(window::WindowId) override { return false; }
  void window_event(window::ActiveLoop&, window::WindowId, const window::WindowEvent&) override {}
  bool step(window::ActiveLoop& loop) override;
  bool is_closed() override { return closed_; }
  void close() override { closed_ = true; }
  void release() override {}
  bool keeps_app_alive() override { return !exited_ && !closed_; }
  window::ReopenState reopen_state() override;
  bool offer_reopen(window::ActiveLoop&, bool) override { return false; }
  void restore(window::ActiveLoop& loop) override;
  void bring_to_front() override;

  // The last Show, Focus, Hide or Close request, kept for the window host that will serve it.
  const std::optional<WindowRequest>& kept_request() const { return kept_; }
  runtime::Runtime<SceneState>& runtime() { return runtime_; }

 private:
  void pump(window::ActiveLoop& loop);

  AppHandle handle_;
  runtime::Runtime<SceneState> runtime_;
  std::optional<WindowRequest> kept_;
  bool opened_ = false;
  bool exited_ = false;
  bool closed_ = false;
};

}  // namespace kivra::app
