#pragma once
// The finishing pipeline: a stopped capture's parts turned into a published bundle. It writes
// "audio.wav" and the recovery record, transcribes on a second thread while the movie finishes
// and the first key frames are decoded and drawn, then assembles, writes and publishes the
// bundle, "marvex.json" last.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/report.hpp"
#include "marvex_capture/capture/session.hpp"
#include "marvex_capture/model.hpp"
#include "marvex_capture/publish.hpp"

namespace marvex_capture::audio {
class RecordedAudio;
}
namespace marvex_capture::handoff {
struct EngineConfig;
}
namespace marvex_capture::transcribe {
class Transcriber;
}

namespace marvex_capture::pipeline {

using KeyframePair = std::pair<model::Keyframe, model::RgbaFrame>;

// What the capture hands on beside its recording, passed into the bundle unchanged.
struct FinishContext {
  std::optional<std::uint64_t> stop_ms;
  std::vector<model::WindowSnapshot> windows;
  std::vector<model::CursorSample> cursor;
  std::vector<model::ContextChange> context_changes;
  std::vector<model::ScreenSpan> screens;
  std::optional<model::DeviceInfo> device;
  std::optional<std::string> source;
  std::map<std::string, std::string> context;
  std::optional<std::chrono::steady_clock::time_point> started;
  std::optional<std::string> no_screen;
};

struct StageTimings {
  std::optional<std::uint64_t> stop_ms, audio_ms, candidates_ms, transcribe_ms;
  std::optional<std::chrono::steady_clock::time_point> started;
};

// Key frames drawn and encoded while the transcription ran.
struct PreparedVisuals {
  std::vector<model::Keyframe> keyframes;
  std::string contact_sheet_png;
  std::vector<capture::PreparedPng> frames;
};

// Decodes a movie's pictures at the given movie times and largest edge (0: full size).
using FrameGrabber = std::function<base::Result<std::vector<model::RgbaFrame>>(
    const std::filesystem::path& video, std::span<const std::uint64_t> times, std::uint32_t max_edge)>;
// marvex-helper's "frames" at the listed times.
FrameGrabber helper_grabber();

// Full-quality pictures of the final movie by capture time, from the frames decoded earlier when
// it has them (each is handed out once) and from the grabber otherwise.
class FullQualityDecoder {
 public:
  FullQualityDecoder(std::filesystem::path video, std::uint64_t offset_ms, std::vector<model::RgbaFrame> cache,
                     FrameGrabber grabber = helper_grabber());
  base::Result<std::vector<model::RgbaFrame>> operator()(std::span<const std::uint64_t> times);

 private:
  std::filesystem::path video_;
  std::uint64_t offset_ms_;
  FrameGrabber grabber_;
  std::mutex lock_;
  std::vector<model::RgbaFrame> cache_;
};

enum class AgentContext : std::uint8_t { on, off, no_configuration };

struct FinishedBundle {
  model::MarvexBundle bundle;
  std::filesystem::path dir;
  std::string summary;
};

// 6 key frames under 40 s, one more for every further 20 s, 12 at most.
std::size_t keyframe_count(std::uint64_t duration_ms);
// The ink marks of the strokes followed by one mark "f<n>" per flagged moment.
std::vector<model::Mark> capture_marks(std::span<const model::Stroke> strokes, std::span<const std::uint64_t> flags);
// The grabber's frames at capture times: each frame takes the asked time nearest its own.
base::Result<std::vector<model::RgbaFrame>> decode_keyframes_at(const FrameGrabber& grabber,
                                                                 const std::filesystem::path& video,
                                                                 std::span<const std::uint64_t> times,
                                                                 std::uint64_t offset_ms, std::uint32_t max_edge);
// Puts the decoded frame nearest each key frame (at most 250 ms away, each used once) in place of
// its candidate frame; the count replaced.
std::size_t swap_in_full_quality(std::vector<KeyframePair>& pairs, std::vector<model::RgbaFrame> decoded);
// Draws the marks into every pair's frame, one thread per pair; a pair whose drawing fails keeps
// its frame as it was.
void annotate_frames(std::vector<KeyframePair>& pairs, std::span<const model::Stroke> strokes,
                     std::span<const model::Mark> marks, std::span<const model::InteractionEvent> events);
std::optional<PreparedVisuals> prepare_visuals(std::vector<KeyframePair> pairs, std::uint64_t duration_ms,
                                               std::span<const model::Stroke> strokes,
                                               std::span<const model::Mark> marks,
                                               std::span<const model::InteractionEvent> events);
// Whether visuals prepared for `prepared` serve the selection `selected`: reason, event and
// speech may differ, nothing else.
bool prepared_fits(std::span<const model::Keyframe> prepared, std::span<const KeyframePair> selected);
// "finish timings: …" without its prefix.
std::string timing_line(const StageTimings& timings, std::span<const std::uint64_t, 6> stages);
// One "BENCH name=value" line, three decimals.
std::string bench_line(std::string_view name, std::chrono::steady_clock::duration took);

struct BundleParts {
  std::filesystem::path dir;
  model::TargetInfo target;
  std::uint64_t duration_ms = 0;
  std::vector<model::RgbaFrame> frames;
  std::vector<model::Stroke> strokes;
  std::vector<model::InteractionEvent> events;
  model::TranscriptData transcript;
  std::optional<std::string> note;
  std::optional<std::filesystem::path> video;
  FinishContext context;
  std::vector<std::uint64_t> flags;
  StageTimings timings;
  std::optional<PreparedVisuals> prepared;
  std::unique_ptr<FullQualityDecoder> decoder;
  AgentContext agent_context = AgentContext::no_configuration;
  std::uint64_t video_offset_ms = 0;
};
base::Result<FinishedBundle> build_bundle_from_parts(BundleParts parts);

struct CaptureParts {
  std::filesystem::path dir;
  model::TargetInfo target;
  capture::ScreenRecording recording;
  std::vector<model::Stroke> strokes;
  std::vector<model::InteractionEvent> events;
  std::vector<std::uint64_t> flags;
  std::shared_ptr<const audio::RecordedAudio> audio;
  std::optional<std::string> note;
  FinishContext context;
};
base::Result<FinishedBundle> finalize_capture_bundle_for_config(CaptureParts parts,
                                                                std::shared_ptr<transcribe::Transcriber> transcriber,
                                                                const handoff::EngineConfig* config,
                                                                const FrameGrabber& grabber = helper_grabber());

}  // namespace marvex_capture::pipeline
