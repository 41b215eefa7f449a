#pragma once
// A drop target of the test's own: a top-level X window that speaks XDND version 5 on a
// connection and a thread of its own. It accepts a copy at every position (or refuses every one),
// and on the drop reads the offered text/uri-list and says it is finished. A proxied one names,
// as XdndProxy, an input-only window of its own that hears the drag in its place.

#include <memory>
#include <string>
#include <vector>

namespace x11test {

class XdndTarget {
 public:
  // A window of `size` points square with its top-left corner at (x, y) on the root. On the drop
  // it reads the offered `read` type, and says it did the action the drag asked for.
  explicit XdndTarget(bool accepts, int x = 200, int y = 200, int size = 200, bool proxied = false,
                      std::string read = "text/uri-list");
  ~XdndTarget();
  XdndTarget(const XdndTarget&) = delete;
  XdndTarget& operator=(const XdndTarget&) = delete;

  bool ok() const;
  unsigned long window() const;
  // What it heard: drags entering, positions, drags leaving, and the text/uri-list of the drop.
  int entered() const;
  int positions() const;
  int left() const;
  // Messages of a proxied target that came through its proxy.
  int proxied() const;
  std::string dropped() const;
  // The types the drag offered as it entered, and the action its last position asked for.
  std::vector<std::string> offered() const;
  std::string asked() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace x11test
