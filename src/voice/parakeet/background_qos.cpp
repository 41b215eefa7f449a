#include "parakeet/background_qos.hpp"

#include "base/log.hpp"
#include "base/thread.hpp"

namespace tavrin::parakeet {

void lower_background_qos() {
  if (const int status = base::lower_background_priority(); status != 0) {
    BASE_WARN("tavrin::parakeet", "could not lower background transcription QoS", {"status", status});
  }
}

}  // namespace tavrin::parakeet
