#pragma once
// Double presses on the window's title bar: the window's own strip at its top (empty of
// elements), or a region the view declares as title bar. The pointer handling calls a press
// function and reads `double_press` afterwards to decide on the window's double-press action.

#include <cstdint>

namespace kivra::runtime::titlebar {

struct Titlebar {
  std::uint64_t pending = 0;  // 1 while a first press waits for its second
  double time = 0.0;          // of the latest press
  float x = 0.0F;             // point of the latest press
  float y = 0.0F;
  float bar_height = 0.0F;  // the title-bar strip at the top of the window, points
  bool double_press = false;  // the latest press completed a double press

  // A press on an empty part of the window; one below the bar (or at no height) is ignored.
  // A single press keeps `double_press` as it was.
  void press_empty(double at, float px, float py, double interval);
  // A press inside a region the view declared as title bar, wherever it lies; a single press
  // clears `double_press`.
  void press_region(double at, float px, float py, double interval);

 private:
  bool completes(double at, float px, float py, double interval) const;
  void store(double at, float px, float py);
};

}  // namespace kivra::runtime::titlebar
