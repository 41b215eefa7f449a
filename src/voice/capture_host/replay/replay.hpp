#pragma once
// Replay: keeping the last seconds of the screen in a clip buffer the system provides, and
// turning an exported clip into a capture bundle on the capture finish worker.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/channel.hpp"
#include "base/report.hpp"
#include "capture_host/engine.hpp"
#include "capture_host/replay/worker.hpp"

namespace marvex_capture::helper {
struct Probe;
}
namespace marvex_capture::pipeline {
struct CaptureParts;
struct FinishedBundle;
}  // namespace marvex_capture::pipeline
namespace marvex_capture::model {
struct RgbaFrame;
}
namespace marvex_capture::handoff {
struct EngineConfig;
}

namespace tavrin::capture_host {
struct CaptureProgress;
}

namespace tavrin::capture_host::replay {

// The UTC time `ago` before `now` as "YYYY-MM-DDTHH:MM:SS.mmmZ"; never before 1970.
std::string utc_timestamp_before(std::chrono::nanoseconds ago,
                                 std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The clip a replay keeps: what the buffer held, in whole milliseconds, from 100 to 15000.
std::uint64_t clip_ms_of(std::chrono::nanoseconds buffered);

// The capture configuration a replay finishes with: `config` with exactly the agent context
// section switched on, so that the bundle carries it.
marvex_capture::handoff::EngineConfig insert_agent_context(marvex_capture::handoff::EngineConfig config);

// How long a replay waits on the system's clip export; tests shorten them.
struct ReplayWaits {
  std::chrono::milliseconds reply{8000};       // the worker's answer to an export request
  std::chrono::milliseconds completion{8000};  // the export's completion
  std::chrono::milliseconds abandon{2000};     // an abandoned export finishing its writes
};

// What finishing a replay runs: the movie's probe, its candidate frames (every 220 ms, the longer
// edge at most 640) and the capture pipeline. The defaults are the helper's and the pipeline's.
struct FinishTools {
  std::function<base::Result<marvex_capture::helper::Probe>(const std::filesystem::path& movie)> probe;
  std::function<base::Result<std::vector<marvex_capture::model::RgbaFrame>>(const std::filesystem::path& movie)> frames;
  std::function<base::Result<marvex_capture::pipeline::FinishedBundle>(marvex_capture::pipeline::CaptureParts parts)>
      finalize;
  static FinishTools standard();
};

// A replay bundle waiting on the capture finish worker: the exported "recording.mp4" becomes a
// capture with its manifest "capture.json", and the narration (if any) its audio.
class ReplayFinishJob final : public engine::Sealed {
 public:
  struct Facts {
    std::filesystem::path bundle;
    std::optional<std::string> started_at;
    std::optional<std::string> frontmost_name, frontmost_bundle_id;
    std::uint64_t clip_start_ns = 0;  // the capture's anchor on the host clock
    std::uint64_t clip_end_ns = 0;    // when the clip ends on the host clock
    ClipGeometry geometry;
    // The pointer's presses while the buffer ran; their clicks and drags of the clip go into the
    // bundle with what was under them (none: the bundle has no input).
    std::shared_ptr<ReplayInputLog> input;
  };
  ReplayFinishJob(std::shared_ptr<base::Receiver<ExportDone>> completion, Facts facts, ReplayWaits waits,
                  FinishTools tools);

  // Writes the bundle; every failure removes its folder first.
  std::expected<engine::Outcome, Error> finish(marvex_capture::audio::RecordedAudio audio) override;
  // Lets the export finish writing (at most the abandon wait), then removes the folder.
  void cancel() override;

 private:
  std::expected<engine::Outcome, Error> write(marvex_capture::audio::RecordedAudio audio);

  std::shared_ptr<base::Receiver<ExportDone>> completion_;
  Facts facts_;
  ReplayWaits waits_;
  FinishTools tools_;
};

// The progress entry of `bundle` moves from recording to finishing: stage "stopping", end
// finish, not discarded. Callers hold the progress's mutex.
void mark_recording_finished(CaptureProgress& progress, const std::filesystem::path& bundle);

}  // namespace tavrin::capture_host::replay
