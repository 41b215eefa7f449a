#include "kivra/window/run_options.hpp"

namespace kivra::windows {

bool RunOptions::normal_run() const {
  const bool recording = frames || duration || script || trace || out;
  return !snap && !tree && (native || !recording) && !video && !strip && !list_scenes && !first_pixels &&
         !list_windows && !desktop;
}

}  // namespace kivra::windows
