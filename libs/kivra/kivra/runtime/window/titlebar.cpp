#include "kivra/runtime/window/titlebar.hpp"

#include <cmath>

namespace kivra::runtime::titlebar {

namespace {
// How far apart on each axis two presses may land and still make a double press, in points.
constexpr float kDoublePressReach = 4.0F;
}  // namespace

bool Titlebar::completes(double at, float px, float py, double interval) const {
  return pending != 0 && at - time <= interval && std::fabs(px - x) <= kDoublePressReach &&
         std::fabs(py - y) <= kDoublePressReach;
}

void Titlebar::store(double at, float px, float py) {
  time = at;
  x = px;
  y = py;
}

void Titlebar::press_empty(double at, float px, float py, double interval) {
  // Written so that a NaN height is ignored too.
  if (!(py < bar_height)) return;
  if (completes(at, px, py, interval)) {
    pending = 0;
    double_press = true;
  } else {
    pending = 1;
  }
  store(at, px, py);
}

void Titlebar::press_region(double at, float px, float py, double interval) {
  const bool second = completes(at, px, py, interval);
  pending = second ? 0 : 1;
  double_press = second;
  store(at, px, py);
}

}  // namespace kivra::runtime::titlebar
