#include "marvex_capture/pipeline.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fmt/format.h>

namespace marvex_capture::pipeline {

std::string make_bundle_id() {
  static std::atomic<std::uint64_t> made{0};
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  const auto pid = static_cast<unsigned>(::getpid());
  const auto n = made.fetch_add(1);
  if (n == 0) return fmt::format("marvex-{}-{:x}", ms, pid);
  return fmt::format("marvex-{}-{:x}-{}", ms, pid, n);
}

}  // namespace marvex_capture::pipeline
