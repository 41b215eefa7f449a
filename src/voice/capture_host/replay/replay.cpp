#include "capture_host/replay/replay.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "base/log.hpp"
#include "base/unicode_text.hpp"
#include "capture_core/manifest.hpp"
#include "capture_host/capture_host.hpp"
#include "capture_host/progress.hpp"
#include "marvex_capture/audio.hpp"
#include "marvex_capture/finish.hpp"
#include "marvex_capture/handoff.hpp"
#include "marvex_capture/helper.hpp"

namespace tavrin::capture_host::replay {
namespace {

constexpr const char* kExportTarget = "tavrin::capture_host::replay";
constexpr std::uint64_t kMs = 1'000'000;
constexpr std::uint64_t kFrameStepMs = 220;
constexpr std::uint32_t kFrameEdge = 640;

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}
std::uint64_t ms_to_ns_saturating(std::uint64_t ms) {
  return ms > std::numeric_limits<std::uint64_t>::max() / kMs ? std::numeric_limits<std::uint64_t>::max() : ms * kMs;
}

}  // namespace

std::string utc_timestamp_before(std::chrono::nanoseconds ago, std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  auto since = duration_cast<milliseconds>(now.time_since_epoch()) - duration_cast<milliseconds>(ago);
  if (since < milliseconds::zero()) since = milliseconds::zero();
  const sys_days day = floor<days>(sys_time<milliseconds>(since));
  const year_month_day date(day);
  const hh_mm_ss clock(since - day.time_since_epoch());
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", int(date.year()), unsigned(date.month()),
                unsigned(date.day()), int(clock.hours().count()), int(clock.minutes().count()),
                int(clock.seconds().count()), int(clock.subseconds().count()));
  return text;
}

std::uint64_t clip_ms_of(std::chrono::nanoseconds buffered) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(buffered).count();
  return std::uint64_t(std::clamp<std::int64_t>(ms, 100, 15'000));
}

marvex_capture::handoff::EngineConfig insert_agent_context(marvex_capture::handoff::EngineConfig config) {
  config.experiments = {{"agentContext", true}};
  return config;
}

FinishTools FinishTools::standard() {
  FinishTools tools;
  tools.probe = [](const std::filesystem::path& movie) { return marvex_capture::helper::probe(movie); };
  tools.frames = [](const std::filesystem::path& movie) {
    return marvex_capture::helper::frames(movie, marvex_capture::helper::Every{kFrameStepMs}, kFrameEdge);
  };
  // The narration goes into the bundle untranscribed; the bundle says the app transcribes it.
  tools.finalize = [](marvex_capture::pipeline::CaptureParts parts) {
    const auto config = insert_agent_context(marvex_capture::handoff::scoped_engine_config());
    return marvex_capture::pipeline::finalize_capture_bundle_for_config(std::move(parts), nullptr, &config);
  };
  return tools;
}

ReplayFinishJob::ReplayFinishJob(std::shared_ptr<base::Receiver<ExportDone>> completion, Facts facts, ReplayWaits waits,
                                 FinishTools tools)
    : completion_(std::move(completion)), facts_(std::move(facts)), waits_(waits), tools_(std::move(tools)) {
  const FinishTools standard = FinishTools::standard();
  if (!tools_.probe) tools_.probe = standard.probe;
  if (!tools_.frames) tools_.frames = standard.frames;
  if (!tools_.finalize) tools_.finalize = standard.finalize;
}

std::expected<engine::Outcome, Error> ReplayFinishJob::finish(marvex_capture::audio::RecordedAudio audio) {
  auto written = write(std::move(audio));
  // A bundle that could not be written is no capture: nothing of it stays behind.
  if (!written) remove_capture(facts_.bundle);
  return written;
}

std::expected<engine::Outcome, Error> ReplayFinishJob::write(marvex_capture::audio::RecordedAudio audio) {
  namespace mc = marvex_capture;
  namespace manifest = capture_core::manifest;
  auto done = completion_ ? completion_->recv_timeout(waits_.completion)
                          : std::expected<ExportDone, base::RecvTimeoutError>(std::unexpect, base::RecvTimeoutError::disconnected);
  if (!done) {
    if (done.error() == base::RecvTimeoutError::timeout)
      return std::unexpected(Error(ErrorKind::replay, "timed out waiting for SCClipBufferingOutput clip export"));
    return std::unexpected(Error(
        ErrorKind::replay, "SCClipBufferingOutput export failed: the replay stream closed before the clip was written"));
  }
  if (!*done) return std::unexpected(Error(ErrorKind::replay, "SCClipBufferingOutput export failed: " + done->error().message()));

  const std::filesystem::path movie = facts_.bundle / "recording.mp4";
  auto probed = tools_.probe(movie);
  if (!probed) {
    return std::unexpected(
        Error(ErrorKind::write, "could not probe exported replay " + movie.string() + ": " + probed.error().message()));
  }
  const std::uint64_t video_ms = std::max<std::uint64_t>(probed->duration_ms, 1);
  const std::uint32_t width = probed->width != 0 ? probed->width : facts_.geometry.pixel_width;
  const std::uint32_t height = probed->height != 0 ? probed->height : facts_.geometry.pixel_height;

  auto frames = tools_.frames(movie);
  if (!frames)
    return std::unexpected(
        Error(ErrorKind::write, "could not decode candidate frames from " + movie.string() + ": " + frames.error().message()));
  if (frames->empty()) {
    return std::unexpected(Error(ErrorKind::write, "exported replay movie contained no decodable video frames"));
  }

  // The narration starts when the clip ends: its times move by the movie's length.
  std::shared_ptr<const mc::audio::RecordedAudio> narration;
  std::uint64_t total_ms = video_ms;
  if (audio.has_content()) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> gaps;
    for (const auto& [start, end] : audio.gaps()) gaps.emplace_back(add_saturating(start, video_ms), add_saturating(end, video_ms));
    auto shifted = std::make_shared<mc::audio::RecordedAudio>(std::vector<float>(audio.samples()), audio.sample_rate(),
                                                              add_saturating(video_ms, audio.start_ms()), std::move(gaps));
    total_ms = std::max(video_ms, shifted->total_duration_ms());
    narration = std::move(shifted);
  }

  manifest::SessionManifest document;
  document.anchor_ns = facts_.clip_start_ns;
  document.started_at = facts_.started_at;
  const ClipGeometry& g = facts_.geometry;
  manifest::SourceEntry source;
  source.source = capture_core::Display{g.display_id};
  source.file = "recording.mp4";
  source.start_ns = facts_.clip_start_ns;
  source.duration_ms = video_ms;
  source.width = width;
  source.height = height;
  if (std::isfinite(g.scale) && g.scale > 0) source.scale = g.scale;
  source.frame = capture_core::Rect{g.x, g.y, g.width, g.height};
  document.sources.push_back(std::move(source));
  document.files.push_back({"recording.mp4", manifest::VideoFile{0}, facts_.clip_start_ns});
  if (narration) {
    document.files.push_back({"audio.wav", manifest::MicrophoneFile{narration->sample_rate()},
                              add_saturating(facts_.clip_start_ns, ms_to_ns_saturating(narration->start_ms()))});
    for (const auto& [start, end] : narration->gaps())
      document.audio_gaps.push_back({add_saturating(facts_.clip_start_ns, ms_to_ns_saturating(start)),
                                     add_saturating(facts_.clip_start_ns, ms_to_ns_saturating(std::max(start, end)))});
  }
  const std::string name(manifest::default_manifest_name);
  if (auto wrote = manifest::write_json(facts_.bundle, name, manifest::manifest_json(document)); !wrote)
    return std::unexpected(
        Error(ErrorKind::write, "could not write " + (facts_.bundle / name).string() + ": " + wrote.error().message()));

  mc::pipeline::CaptureParts parts;
  parts.dir = facts_.bundle;
  parts.target.mode = mc::model::CaptureMode::display;
  parts.target.app = facts_.frontmost_name;
  parts.target.bundle_id = facts_.frontmost_bundle_id;
  parts.target.display_id = g.display_id;
  parts.target.frame = {g.x, g.y, g.width, g.height, std::isfinite(g.scale) && g.scale > 0 ? g.scale : 1.0};
  parts.recording.frames = std::move(*frames);
  parts.recording.movie.emplace(movie, 0);
  parts.recording.duration_ms = video_ms;
  parts.audio = narration;
  // Lookups still under way for the clip's last presses get a moment, as a capture's do.
  if (facts_.input)
    parts.events = facts_.input->events(facts_.clip_start_ns, std::max(facts_.clip_end_ns, facts_.clip_start_ns),
                                        parts.target.frame, std::chrono::milliseconds(400));
  auto finished = tools_.finalize(std::move(parts));
  if (!finished) return std::unexpected(Error(ErrorKind::write, finished.error().message()));

  const mc::model::TranscriptData& transcript = finished->bundle.transcript;
  // The bundle's own word on its transcript, else "no_audio" for a replay nobody spoke over.
  std::optional<std::string> summary;
  if (transcript.missing) {
    summary = transcript.missing->reason;
  } else if (base::unicode::trim(transcript.text).empty() && !finished->bundle.audio && !narration) {
    summary = "no_audio";
  }
  engine::Outcome outcome;
  outcome.words = transcript.words.size();
  outcome.gaps = narration ? narration->gaps().size() : 0;
  outcome.duration_ms = total_ms;
  outcome.missing_transcript = summary;
  outcome.summary = std::move(finished->summary);
  BASE_INFO(kExportTarget, "15 s replay capture written", {"bundle", facts_.bundle}, {"video_duration_ms", video_ms},
            {"total_duration_ms", total_ms}, {"words", outcome.words}, {"summary", summary.value_or("")});
  return outcome;
}

void ReplayFinishJob::cancel() {
  // The system may still be writing the movie into the folder; its outcome no longer matters.
  if (completion_) (void)completion_->recv_timeout(waits_.abandon);
  remove_capture(facts_.bundle);
}

void mark_recording_finished(CaptureProgress& progress, const std::filesystem::path& bundle) {
  auto* entry = progress.find(bundle);
  if (entry == nullptr) return;
  entry->stopped = std::pair{CaptureStage::stopping, false};
  entry->discarded = false;
  progress.publish();
}

}  // namespace tavrin::capture_host::replay
