#pragma once
// A small X client that watches one window for damage, as a compositor would: it tells whether
// an application draws into its window while nothing on screen should change.

#include <chrono>
#include <string>

namespace x11test {

class DamageWatch {
 public:
  // Watches the X window `id` (decimal or 0x hex, as xdotool prints it) on `display`; `ok()` is
  // false when the server or its damage extension could not be reached.
  DamageWatch(const std::string& display, const std::string& id);
  ~DamageWatch();
  DamageWatch(const DamageWatch&) = delete;
  DamageWatch& operator=(const DamageWatch&) = delete;

  bool ok() const { return damage_ != 0; }
  // The damage reports that arrive within `span` from now; what came before is dropped first.
  int count_over(std::chrono::milliseconds span);
  // The reports that came since the last look, without waiting.
  int drain();

 private:
  void* display_ = nullptr;
  int event_base_ = 0;
  unsigned long damage_ = 0;
};

}  // namespace x11test
