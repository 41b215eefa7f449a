#pragma once
// Drops from other applications over XDND (version 5): the windows added here say they are
// XdndAware and name, as their XdndProxy, one input-only window of a connection and a thread of
// the target's own, which hears every drag over any of them, asks the handler whether to take it
// and answers the source with XdndStatus and XdndFinished. The offered data is read from the
// XdndSelection on that thread while the handler runs.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::x11 {

// What a drag offers at one point of one of the added windows.
struct DropOffer {
  unsigned long window = 0;  // the added window under the pointer
  int x = 0;                 // in that window's pixels, origin at its top left
  int y = 0;
  std::vector<std::string> types;  // the offered types ("text/uri-list", "image/png", …)
  bool copy = false;               // whether the source offers to copy
};

// Reads the drag's data as one of its offered types; none when the source gives nothing.
using DropReader = std::function<std::optional<std::string>(std::string_view type)>;

struct DropHandler {
  // The drag entered or moved over a window: whether it is taken there (answered as a copy).
  std::function<bool(const DropOffer&, const DropReader&)> over;
  // The drop: whether something was taken.
  std::function<bool(const DropOffer&, const DropReader&)> drop;
  // The drag left the window, or went over another.
  std::function<void(unsigned long window)> left;
};

class DropTarget {
 public:
  // Null when no display can be reached. The handler runs on the target's thread.
  static std::unique_ptr<DropTarget> start(DropHandler handler);
  ~DropTarget();
  DropTarget(const DropTarget&) = delete;
  DropTarget& operator=(const DropTarget&) = delete;

  // Makes a window a drop target (XdndAware 5 and XdndProxy naming `proxy()`), or stops it.
  void add(unsigned long window);
  void remove(unsigned long window);
  unsigned long proxy() const;

  struct State;

 private:
  explicit DropTarget(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Whether a window is the source window of a drag this process runs: a drag from the app itself
// is no drop from another application.
bool own_drag_window(unsigned long window);

}  // namespace platform::x11
