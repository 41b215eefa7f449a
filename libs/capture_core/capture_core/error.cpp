#include "capture_core/error.hpp"

#include <array>
#include <string_view>

namespace capture_core::error {
namespace {

// In the order of `Kind`; a text that ends in ": " is followed by the payload.
constexpr std::array<std::string_view, 21> texts = {
    "screen capture access failed: ",
    "capture source is no longer available: ",
    "capture source has invalid dimensions",
    "capture region is not on its display: ",
    "frame rate must be greater than zero",
    "at least one capture source is required",
    "capture sources must be unique",
    "invalid file names: ",
    "cannot build the exclusion filter: ",
    "microphone is not available: ",
    "failed to prepare recording output: ",
    "failed to create a ScreenCaptureKit recording output",
    "failed to configure recording output: ",
    "failed to configure capture stream: ",
    "failed to start recording: ",
    "recording failed: ",
    "capture stream stopped: ",
    "failed to stop recording: ",
    "timed out waiting for recording finalization",
    "screenshot failed: ",
    "the finishing thread ended without a result",
};

}  // namespace

const std::string& Error::detail() const {
  static const std::string none;
  const auto* text = std::get_if<std::string>(&payload_);
  return text ? *text : none;
}

std::string Error::text() const {
  std::string out(texts[static_cast<std::size_t>(kind_)]);
  if (!out.ends_with(": ")) return out;
  if (const auto* source = std::get_if<CaptureSource>(&payload_)) return out + debug_text(*source);
  if (const auto* rect = std::get_if<Rect>(&payload_)) return out + debug_text(*rect);
  return out + detail();
}

}  // namespace capture_core::error
