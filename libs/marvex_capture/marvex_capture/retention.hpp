#pragma once
// Retention of old bundles leaves the captures folder alone while a screen capture session
// exists: this counts them.

#include <atomic>
#include <cstdint>

namespace marvex_capture::retention {

inline std::atomic<std::uint64_t> RECORDING{0};

}  // namespace marvex_capture::retention
