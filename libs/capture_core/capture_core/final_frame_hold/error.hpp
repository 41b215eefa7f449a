#pragma once
// The one error of the final-frame hold: every step, from the box tree to the rename, returns its
// first failure as a `FinalFrameHoldError` whose text the recording session logs as it is.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/module_error.hpp"

namespace base::file {
class Error;
}

namespace capture_core::final_frame_hold {

enum class HoldErrorKind : std::uint8_t {
  Io,                  // "could not access the recording: {}"
  Malformed,           // "malformed MP4 container: {}"
  Unsupported,         // "unsupported MP4 layout: {}"
  DurationOverflow,    // "held duration cannot be represented in the MP4 header"
  Verify,              // "could not verify the held recording: {}"
  VerificationFailed,  // "held recording failed verification: {}"
};

using FinalFrameHoldError = base::ModuleError<HoldErrorKind>;

template <class T>
using HoldResult = std::expected<T, FinalFrameHoldError>;

// The failures as results, with their fixed texts.
std::unexpected<FinalFrameHoldError> malformed(std::string_view what);
std::unexpected<FinalFrameHoldError> unsupported(std::string_view what);
std::unexpected<FinalFrameHoldError> duration_overflow();
std::unexpected<FinalFrameHoldError> verify_error(std::string_view what);
std::unexpected<FinalFrameHoldError> verification_failed(std::string_view what);
std::unexpected<FinalFrameHoldError> io_error(const base::file::Error& error);
std::unexpected<FinalFrameHoldError> io_error(std::string_view step, int error);

}  // namespace capture_core::final_frame_hold
