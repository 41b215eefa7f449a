#include "tavrin/speech/upload_policy.hpp"

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace tavrin::tavrin::speech {

client::RetryPolicy upload_policy() {
  using namespace std::chrono_literals;
  client::RetryPolicy policy{2s, 65s, 6};
#ifdef TAVRIN_DEVELOPER_CHANNEL
  if (const char* pause = std::getenv("TAVRIN_TEST_RETRY_PAUSE_MS"); pause != nullptr) {
    unsigned ms = 0;
    const char* end = pause + std::strlen(pause);
    const auto [stop, error] = std::from_chars(pause, end, ms);
    if (error == std::errc() && stop == end && ms >= 1 && ms <= 2000) policy.base_delay = std::chrono::milliseconds(ms);
  }
#endif
  return policy;
}

}  // namespace tavrin::tavrin::speech
