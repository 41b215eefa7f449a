#pragma once
// A drag out of the process over XDND (version 5): while the left button is held, the pointer
// grab passes from the window the press went to onto a connection of the drag's own, the window
// under the pointer that speaks XDND (or its proxy) hears the drag enter, move and leave or drop,
// and the offer is served as the XdndSelection until the target says it is finished.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::x11 {

// How a drag ended, as the target reported the action it performed.
enum class DragEnd : std::uint8_t { copied, moved, linked, cancelled };

// The picture that follows the pointer while the drag runs: straight-alpha RGBA rows, top row
// first, and where its top left sits from the pointer, in pixels.
struct DragPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
  int dx = 0;
  int dy = 0;
};

struct DragRequest {
  std::vector<std::string> uris;  // offered as text/uri-list, one line each
  // The window whose press turned into the drag, on its own connection (an Xlib `Display*`): its
  // automatic pointer grab is given up so that the drag can take the pointer. Null for none.
  void* from_display = nullptr;
  unsigned long from_window = 0;
  // Windows of this process: a drop there is no drop, as a drag within the application is not
  // one of its drags out.
  std::vector<unsigned long> own_windows;
  std::optional<std::string> png;   // offered as image/png
  std::optional<std::string> text;  // offered as text/plain;charset=utf-8 and UTF8_STRING
  // The actions a target may take: asked for in this order of preference, and listed.
  bool copy = true;
  bool move = false;
  bool link = false;
  std::optional<DragPicture> picture;  // none: the drag shows only the cursor
};

class DragSource {
 public:
  // Starts the drag on a thread of its own; `finished` runs exactly once on that thread, with
  // `cancelled` when the drag could not start (no display, the left button already up, the
  // pointer held by another client), when it ended over no target, a refusing one or one of
  // `own_windows`, on Escape, or when the target never finished. It must not wait for this object.
  static std::unique_ptr<DragSource> start(DragRequest request, std::function<void(DragEnd)> finished);
  // A drag still running ends `cancelled`, its target told that it left.
  ~DragSource();
  DragSource(const DragSource&) = delete;
  DragSource& operator=(const DragSource&) = delete;

  struct State;

 private:
  explicit DragSource(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace platform::x11
