#pragma once
// What the root window of an X server sees of other clients' top-level windows: each one created
// and each one mapped, from the watch's making on. A run that should show nothing is checked by
// what it did, not by what is left on the screen when it has ended.

#include <memory>
#include <string>

namespace x11test {

class MapWatch {
 public:
  explicit MapWatch(const std::string& display);
  ~MapWatch();
  MapWatch(const MapWatch&) = delete;
  MapWatch& operator=(const MapWatch&) = delete;
  bool ok() const;
  // The top-level windows created and mapped so far.
  int created();
  int mapped();

 private:
  void drain();
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace x11test
