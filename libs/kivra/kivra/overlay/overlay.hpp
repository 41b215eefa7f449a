#pragma once
// Overlay windows: windows that float above other applications with a scene of their own. This
// is the handle's least form: what an overlay is (its scene, title and size), whether it is to be
// shown, and whether it stays out of the app's own screen captures. The window behind a handle
// is the overlay host's.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "kivra/input/physical_input.hpp"

namespace kivra::runtime {
class RuntimeCore;
}

namespace kivra::overlay {

struct OverlayOptions {
  std::string title;
  std::uint32_t width = 0;   // points
  std::uint32_t height = 0;  // points
  // Left out of the app's own screen captures and recordings.
  bool capture_excluded = false;
};

// Shared by every copy; any thread may ask, the overlay's loop carries it out.
class OverlayHandle {
 public:
  const std::string& scene() const { return state_->scene; }
  OverlayOptions options() const;
  bool shown() const;
  void request_show();
  // Marks the overlay to be hidden and forgets where it was placed.
  void request_hide();
  void set_capture_excluded(bool excluded);

 private:
  friend class OverlayHost;
  struct State {
    std::string scene;
    mutable std::mutex mutex;
    OverlayOptions options;
    bool shown = false;
  };
  explicit OverlayHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

class OverlayHost {
 public:
  explicit OverlayHost(runtime::RuntimeCore& runtime) : runtime_(&runtime) {}
  // The primary button of the overlay's panel, with the point at which the panel took the click
  // when it took one. A press also reports the saved modifiers, which the panel sees only here.
  void pointer_button(bool pressed, std::optional<std::pair<float, float>> click);

  // The modifier flags as the platform last reported them to the panel.
  input::physical_input::Flags saved_modifiers;
  bool needs_redraw = false;

  // Creates the overlay for `scene`, hidden.
  static OverlayHandle create(std::string scene, OverlayOptions options);
  // Whether the overlay may leave out drawing: only for a host that allows it, with no redraw
  // pending, no tick hook, no wake time and an idle runtime.
  static bool may_sleep(const runtime::RuntimeCore& runtime, bool host_flag, bool redraw_pending);

 private:
  runtime::RuntimeCore* runtime_;
};

}  // namespace kivra::overlay
