#include "capture_core/final_frame_hold/error.hpp"

#include <cstring>

#include "base/file.hpp"

namespace capture_core::final_frame_hold {

namespace {
std::unexpected<FinalFrameHoldError> hold_failure(HoldErrorKind kind, std::string_view prefix, std::string_view what) {
  std::string text(prefix);
  text += what;
  return std::unexpected(FinalFrameHoldError(kind, std::move(text)));
}
}  // namespace

std::unexpected<FinalFrameHoldError> malformed(std::string_view what) {
  return hold_failure(HoldErrorKind::Malformed, "malformed MP4 container: ", what);
}
std::unexpected<FinalFrameHoldError> unsupported(std::string_view what) {
  return hold_failure(HoldErrorKind::Unsupported, "unsupported MP4 layout: ", what);
}
std::unexpected<FinalFrameHoldError> duration_overflow() {
  return hold_failure(HoldErrorKind::DurationOverflow, "held duration cannot be represented in the MP4 header", "");
}
std::unexpected<FinalFrameHoldError> verify_error(std::string_view what) {
  return hold_failure(HoldErrorKind::Verify, "could not verify the held recording: ", what);
}
std::unexpected<FinalFrameHoldError> verification_failed(std::string_view what) {
  return hold_failure(HoldErrorKind::VerificationFailed, "held recording failed verification: ", what);
}
std::unexpected<FinalFrameHoldError> io_error(const base::file::Error& error) {
  return hold_failure(HoldErrorKind::Io, "could not access the recording: ", error.message());
}
std::unexpected<FinalFrameHoldError> io_error(std::string_view step, int error) {
  std::string text(step);
  text += ": ";
  text += std::strerror(error);
  return hold_failure(HoldErrorKind::Io, "could not access the recording: ", text);
}

}  // namespace capture_core::final_frame_hold
