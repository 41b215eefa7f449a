#pragma once
// A scripted XDND source of the test's own, on a connection of its own: it sends a drag's enter,
// positions, leave and drop to a window (to the proxy the window names, as XDND asks), waits for
// each answer and meanwhile serves what it offers as the XdndSelection.

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace x11test {

class XdndSource {
 public:
  // `offer`: each offered type with its data; `action`: the action each position asks for.
  explicit XdndSource(std::vector<std::pair<std::string, std::string>> offer,
                      std::string action = "XdndActionCopy");
  ~XdndSource();
  XdndSource(const XdndSource&) = delete;
  XdndSource& operator=(const XdndSource&) = delete;

  bool ok() const;
  // The window the drag's messages for `window` go to: its XdndProxy, else itself.
  unsigned long messages_for(unsigned long window) const;

  // What a target answered (XdndStatus, or XdndFinished for a drop), waited for up to 60 s.
  struct Answer {
    bool came = false;
    unsigned long from = 0;  // the target window the answer names
    bool accepted = false;
    std::string action;      // the action's atom name, "" for none
  };
  void enter(unsigned long window);
  Answer position(unsigned long window, int root_x, int root_y);
  void leave(unsigned long window);
  Answer drop(unsigned long window);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace x11test
