#pragma once
// Reading exact byte ranges of the recording, for the top-level scan and the sample reads.

#include <cstdint>
#include <span>

#include "capture_core/final_frame_hold/error.hpp"

namespace capture_core::final_frame_hold {

// Fills `into` from `offset` on; an end of file before it is full fails as `Io`.
HoldResult<void> read_exact_at(int fd, std::span<std::uint8_t> into, std::uint64_t offset);

}  // namespace capture_core::final_frame_hold
