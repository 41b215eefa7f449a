#pragma once
// The one error of the recording engine: starting, steering and finishing a recording and taking
// a screenshot. Each kind has a fixed text, a lower-case phrase without a final period that
// callers wrap in a sentence of their own.

#include <cstdint>
#include <string>
#include <variant>

#include "capture_core/source.hpp"

namespace capture_core::error {

enum class Kind : std::uint8_t {
  ScreenCaptureAccess,
  SourceUnavailable,
  InvalidDimensions,
  RegionOffDisplay,
  InvalidFrameRate,
  NoSources,
  DuplicateSources,
  InvalidFileNames,
  ExclusionFilter,
  MicrophoneUnavailable,
  PrepareOutput,
  CreateRecordingOutput,
  ConfigureOutput,
  ConfigureStream,
  StartFailed,
  RecordingFailed,
  StreamStopped,
  StopFailed,
  FinalizationTimedOut,
  ScreenshotFailed,
  FinishingLost,
};

class Error {
 public:
  // A kind whose payload is a text (an I/O error is held as its own display text), or none.
  Error(Kind kind, std::string text = {}) : kind_(kind), payload_(std::move(text)) {}
  static Error source_unavailable(CaptureSource source) { return Error(Kind::SourceUnavailable, source); }
  static Error region_off_display(Rect rect) { return Error(Kind::RegionOffDisplay, rect); }

  Kind kind() const { return kind_; }
  // The payload text of a kind that carries one, else empty.
  const std::string& detail() const;
  // The display text: "recording failed: disk full".
  std::string text() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  Error(Kind kind, CaptureSource source) : kind_(kind), payload_(source) {}
  Error(Kind kind, Rect rect) : kind_(kind), payload_(rect) {}
  Kind kind_;
  std::variant<std::string, CaptureSource, Rect> payload_;
};

}  // namespace capture_core::error
