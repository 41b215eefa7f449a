#include "kivra/window/run_options.hpp"

namespace kivra::windows {

bool RunOptions::normal_run() const {
  if (snap || tree || video || strip || desktop || list_scenes || first_pixels || list_windows) return false;
  return native || !(script || trace || frames || duration || out);
}

}  // namespace kivra::windows
