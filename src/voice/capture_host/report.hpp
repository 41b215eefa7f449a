#pragma once
// What a capture request asks and what it answers: the capture targets, the stages a capture
// passes through, the requests the listener routes to the host and the status report that every
// request returns. Small on purpose: the listener's request records include it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::capture_host {

// The stage names appear in logs and reports; the numbers are the stages' order.
enum class CaptureStage : std::uint8_t { recording, stopping, transcribing, rendering, writing, done, cancelled, failed };
std::string_view stage_name(CaptureStage stage);

// What a capture records; the kind is also the capture's kind in its progress entry.
struct CaptureTarget {
  enum class Kind : std::uint8_t { pointer, display, window, area };
  Kind kind = Kind::pointer;
  double x = 0, y = 0, width = 0, height = 0;  // a point on the display, or the area
  std::uint32_t window = 0;
  friend bool operator==(const CaptureTarget&, const CaptureTarget&) = default;
};
// The target's debug form, for logs ("Pointer", "Window(42)").
std::string describe(const CaptureTarget& target);

// The most recently settled capture that was not discarded.
struct LastCapture {
  std::filesystem::path bundle;
  CaptureStage stage = CaptureStage::done;
  std::optional<std::uint64_t> words;
  std::optional<std::uint64_t> gaps;
  std::optional<std::string> missing_transcript;
  std::optional<std::string> error;
  friend bool operator==(const LastCapture&, const LastCapture&) = default;
};

struct CaptureReport {
  bool changed = false;
  bool recording = false;  // state "recording", else "idle"
  std::optional<std::filesystem::path> bundle;
  std::optional<std::uint64_t> elapsed_ms;
  std::vector<std::filesystem::path> finishing;
  std::optional<LastCapture> last;
  friend bool operator==(const CaptureReport&, const CaptureReport&) = default;
};

// The annotate commands by their wire order ("replay" belongs to the replay capture).
enum class AnnotateCommand : std::uint8_t { start, stop, cancel, toggle, status, replay };

struct CaptureRequest {
  enum class Kind : std::uint8_t { annotate, target, discard, paste_latest, inspect_latest };
  Kind kind = Kind::annotate;
  AnnotateCommand command = AnnotateCommand::status;
  CaptureTarget target;
};

}  // namespace tavrin::capture_host
