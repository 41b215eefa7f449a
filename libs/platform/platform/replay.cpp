#include "platform/replay.hpp"

namespace platform::replay {

bool clip_buffering_supported() {
  // Linux has no system clip buffer for screen capture, so replay is never offered here.
  return false;
}

}  // namespace platform::replay
