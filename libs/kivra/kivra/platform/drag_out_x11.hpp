#pragma once
// A drag out of a window on X11: the files, image and text of the runtime's drag-out session are
// dragged over XDND to whichever application takes them, and the drag's end comes back to the
// window.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "kivra/el/drag_out.hpp"

namespace platform::x11 {
class DragSource;
}

namespace kivra::drag_out {

class Drag {
 public:
  ~Drag();
  Drag(const Drag&) = delete;
  Drag& operator=(const Drag&) = delete;
  // How the drag ended, once it has; then never again.
  std::optional<DragOutcome> take_end();
  // Ends a drag still running (`Cancelled`) and waits until it has.
  void cancel();

  struct Ending;

 private:
  friend std::unique_ptr<Drag> begin(const DragItem& item, std::optional<PointerPicture> picture, void* display,
                                     std::uint64_t window, std::function<void()> wake);
  Drag() = default;
  std::shared_ptr<Ending> ending_;
  std::unique_ptr<::platform::x11::DragSource> source_;
};

// Starts dragging `item` out of the window `window` (an X window on the Xlib connection
// `display`, whose press turned into the drag), `picture` following the pointer. `wake` runs on
// another thread once the drag has ended; every drag ends, `Cancelled` when it could not start.
std::unique_ptr<Drag> begin(const DragItem& item, std::optional<PointerPicture> picture, void* display,
                            std::uint64_t window, std::function<void()> wake);

}  // namespace kivra::drag_out
