#include "parakeet/background_qos.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include "base/log.hpp"

namespace tavrin::parakeet {

void lower_background_qos() {
  // Linux keeps a nice value per thread, and PRIO_PROCESS with a thread id sets that thread's.
  constexpr int kUtilityNice = 10;
  if (::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kUtilityNice) != 0) {
    BASE_WARN("tavrin::parakeet", "could not lower background transcription QoS", {"status", errno});
  }
}

}  // namespace tavrin::parakeet
