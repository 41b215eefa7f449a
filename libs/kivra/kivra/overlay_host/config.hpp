#pragma once
// An overlay's configuration: the untyped settings and the scene's functions. It is kept apart from
// the host (host.hpp), which instantiates the scene's runtime: a header that only names an
// overlay's configuration then does not include the whole runtime.

#include <cstdint>
#include <functional>
#include <memory>

#include "kivra/el/el.hpp"
#include "kivra/overlay_host/core.hpp"

namespace kivra::edit::keys {
struct KeyEvent;
}
namespace kivra::text {
class TextSystem;
}

namespace kivra::overlay {

// What the app hands to `App::overlay` (and `OverlayHost<S>::create`): the untyped settings and
// the scene's functions.
template <class S>
struct OverlayConfig : OverlaySettings {
  std::function<el::El(S&)> view;
  // Called every frame with the runtime's time in seconds; true when the scene changed.
  std::function<bool(S&, el::tx::Tx&, double)> on_tick;
  // Called once when the host is attached to the loop, with the overlay's refresh function.
  std::function<void(S&, std::function<void()>)> attach_hook;
  // Called with every key event of a key-taking overlay before the runtime routes it; true when
  // the scene handled it.
  std::function<bool(S&, const edit::keys::KeyEvent&, el::tx::Tx&)> on_key;
  // Called when the overlay gains (true) or loses the keyboard focus; answers what becomes of the
  // overlay: 0 hide it at once, 1 end the app's event loop, 2 nothing.
  std::function<std::uint8_t(S&, bool, el::tx::Tx&)> on_window_focus;
  // The text system the overlay draws with; none: the embedded Inter faces and the machine's.
  std::shared_ptr<text::TextSystem> text;
};

}  // namespace kivra::overlay
