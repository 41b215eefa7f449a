#pragma once
// The event loop's application handler: it owns every window host in numbered slots, routes the
// loop's callbacks to them, chooses the loop's control flow and ends the loop when no host keeps
// the app alive. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "kivra/window/any_host.hpp"
#include "kivra/window/run_options.hpp"
#include "kivra/window/spec.hpp"

namespace kivra::window {

// The app's build step: called once, with the display records, for the window specifications.
using BuildStep = std::move_only_function<windows::SpecList(const std::vector<DisplayRecord>&)>;

class Windows {
 public:
  Windows(BuildStep build, windows::RunOptions config, WakeProxy proxy);
  ~Windows();
  Windows(const Windows&) = delete;
  Windows& operator=(const Windows&) = delete;

  void new_events(ActiveLoop& loop, StartCause cause);
  void resumed(ActiveLoop& loop);
  void user_event(ActiveLoop& loop, const WakeEvent& event);
  void window_event(ActiveLoop& loop, WindowId id, const WindowEvent& event,
                    std::optional<Instant> native_time = std::nullopt);
  ControlFlow about_to_wait(ActiveLoop& loop);
  void exiting(ActiveLoop& loop);

  std::size_t slot_count() const { return hosts_.size(); }
  AnyHost* host(std::size_t slot) const { return slot < hosts_.size() ? hosts_[slot].get() : nullptr; }

 private:
  void retire(ActiveLoop& loop);
  void reopen(ActiveLoop& loop);

  std::optional<BuildStep> build_;
  windows::RunOptions config_;
  WakeProxy proxy_;
  SharedCell cell_;
  std::vector<std::unique_ptr<AnyHost>> hosts_;
  bool exit_under_way_ = false;
};

// The earliest of the deadlines; ties keep the earlier.
std::optional<Instant> earliest(std::optional<Instant> a, std::optional<Instant> b);

}  // namespace kivra::window
