#include "capture_host/replay.hpp"

namespace tavrin::capture_host::replay {

bool clip_buffering_supported() {
  // Linux has no system clip buffer for screen capture, so replay is never offered here.
  return false;
}

}  // namespace tavrin::capture_host::replay
