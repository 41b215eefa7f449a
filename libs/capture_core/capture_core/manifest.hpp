#pragma once
// The capture plan a recording starts from, and the session manifest "capture.json" that says
// what a recording folder holds: its sources, where and how long each video is, which other files
// exist, and how every time in them relates to the host clock.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <base/json_fwd.hpp>

#include "capture_core/frame_request.hpp"
#include "capture_core/input_event.hpp"
#include "capture_core/source.hpp"
#include "capture_core/write_error.hpp"

namespace capture_core::manifest {

inline constexpr std::string_view default_manifest_name = "capture.json";
inline constexpr std::string_view clock_name = "mach_host_ns";

// Plain file names inside the recording folder; a kind without a name is not written.
struct FileNames {
  std::vector<std::string> videos;  // one per source, in source order
  std::optional<std::string> microphone;
  std::optional<std::string> system_audio;
  std::optional<std::string> cursor;
  std::optional<std::string> input;
  std::optional<std::string> manifest;  // "capture.json" when absent

  std::string manifest_name() const { return manifest.value_or(std::string(default_manifest_name)); }
};

struct SourceRequest {
  std::optional<std::uint32_t> max_edge;  // bounds the longer side of the picture, in pixels
  CaptureSource source;
};

// Windows and applications kept out of display and region videos.
struct Exclusions {
  std::vector<std::uint32_t> windows;
  std::vector<std::int32_t> apps;
};

struct NoMicrophone {};
struct MicrophoneDevice {
  std::string id;
  std::chrono::nanoseconds delay{0};  // waited after the stream started, before recording
};
// Microphone audio that the application delivers, written as a WAV of its own on the recording's
// time axis.
struct ExternalAudioConfig {
  std::chrono::nanoseconds drain_timeout{std::chrono::seconds(2)};  // waited after the stop for late audio
  std::uint64_t capacity = 256;                                      // deliveries; 0 counts as 1
  std::uint32_t sample_rate = 48'000;                                // Hz, above zero
};
using MicrophonePlan = std::variant<NoMicrophone, MicrophoneDevice, ExternalAudioConfig>;

struct NoInput {};
struct NativeClicks {};
// No input, the application's own input events, or mouse buttons watched system-wide.
using InputPlan = std::variant<NoInput, input::HostInputSource, NativeClicks>;

struct CapturePlan {
  std::vector<SourceRequest> sources;
  std::filesystem::path folder;
  FileNames files;
  std::uint32_t frame_rate = 60;
  bool shows_cursor = true;
  bool system_audio = false;
  MicrophonePlan microphone;
  InputPlan input;
  Exclusions exclusions;
  std::optional<frames::FrameRequest> frames;  // sampled frames while recording
};

enum class TrackKind : std::uint8_t { Microphone, SystemAudio };

struct SourceEntry {
  CaptureSource source;
  std::optional<std::string> label;
  std::string file;
  std::uint64_t start_ns = 0;
  std::uint64_t duration_ms = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<double> scale;
  Rect frame;
  std::vector<TrackKind> audio_tracks;
  std::optional<std::string> error;
};

struct VideoFile {
  std::size_t source = 0;  // index into the manifest's sources
};
struct MicrophoneFile {
  std::uint32_t sample_rate = 0;
};
struct SystemAudioFile {};
struct CursorFile {};
struct InputFile {};
struct WindowsFile {};
struct TranscriptFile {
  std::optional<std::string> audio_file;
};
using FileKind = std::variant<VideoFile, MicrophoneFile, SystemAudioFile, CursorFile, InputFile, WindowsFile, TranscriptFile>;

struct FileEntry {
  std::string name;
  FileKind kind;
  std::optional<std::uint64_t> start_ns;
};

struct Marker {
  std::uint64_t host_ns = 0;
  std::string label;
};

struct AudioGap {
  std::uint64_t start_ns = 0;
  std::uint64_t end_ns = 0;
};

enum class Permission : std::uint8_t { InputMonitoring };

struct SessionManifest {
  std::uint32_t version = 1;
  std::uint64_t anchor_ns = 0;
  std::optional<std::string> started_at;
  std::vector<SourceEntry> sources;
  std::vector<FileEntry> files;
  std::vector<Marker> markers;
  std::vector<AudioGap> audio_gaps;
  std::vector<Permission> missing_permissions;
};

// The JSON forms, keys in the file's order.
base::json::Value source_json(const CaptureSource& source);
base::json::Value rect_json(const Rect& rect);
base::json::Value manifest_json(const SessionManifest& manifest);

// Writes `document` as "<folder>/<name>", pretty-printed with a final line feed, through the
// temporary sibling "." + name + ".tmp": a reader sees the old file or the whole new one. The
// error's message is the I/O error's text.
std::expected<void, WriteError> write_json(const std::filesystem::path& folder, const std::string& name,
                                           const base::json::Value& document);

// "2000-02-29T12:30:00.250Z" in UTC; none for a time before 1970.
std::optional<std::string> started_at_text(std::chrono::system_clock::time_point time);

}  // namespace capture_core::manifest
