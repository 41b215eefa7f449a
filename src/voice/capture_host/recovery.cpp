#include "capture_host/recovery.hpp"

#include <fcntl.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "base/file.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/wav.hpp"
#include "capture_host/capture_host.hpp"
#include "capture_host/kept_so_far.hpp"
#include "capture_core/x11_stream.hpp"
#include "marvex_capture/bundle.hpp"
#include "marvex_capture/finish.hpp"
#include "marvex_capture/helper.hpp"
#include "marvex_capture/recover.hpp"
#include "marvex_capture/transcribe.hpp"

namespace tavrin::capture_host {
namespace {

namespace fs = std::filesystem;
constexpr const char* kRecoveryTarget = "tavrin::capture_host";
// Candidate frames of a rebuilt capture: one every half second of its movie, small.
constexpr std::uint64_t kFrameStepMs = 500;
constexpr std::uint32_t kFrameEdge = 480;

bool present(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

std::optional<marvex_capture::recover::UnfinishedCapture> read_record(const fs::path& bundle) {
  auto text = base::file::read_regular_file(bundle / "unfinished.json");
  if (!text) return std::nullopt;
  auto record = base::json::read_text<marvex_capture::recover::UnfinishedCapture>(*text);
  if (!record) return std::nullopt;
  return std::move(*record);
}

// One rebuilt bundle: its movie made plain, frames drawn from it, the record's input when there
// is one, and the reason in the manifest.
// The kept narration's words. The app's transcription may not be up yet when the rebuild starts
// (the account is read and the scheduler registered after the capture host), so an unavailable
// transcriber is asked again for a while before the transcript says it is missing.
marvex_capture::model::TranscriptData transcript_of(const fs::path& bundle, const std::string& reason,
                                                    const RecoveryTranscriber& transcriber) {
  namespace mc = marvex_capture;
  const fs::path audio = bundle / "audio.wav";
  std::error_code error;
  if (!fs::is_regular_file(audio, error)) return mc::transcribe::missing_transcript(reason);
  // A narration kept as it recorded has the sizes of its last write in its header; what came
  // after them counts too.
  auto held = base::wav::repair_sizes(audio);
  if (!held) {
    BASE_WARN(kRecoveryTarget, "could not read an interrupted capture's narration", {"error", held.error().message()},
              {"bundle", bundle});
    return mc::transcribe::missing_transcript(reason);
  }
  if (held->frames == 0 || !transcriber.transcriber) return mc::transcribe::missing_transcript(reason);
  const auto deadline = std::chrono::steady_clock::now() + transcriber.wait_for_service;
  for (;;) {
    auto data = mc::transcribe::transcribe_with(audio, nullptr, *transcriber.transcriber);
    const bool unavailable = data.missing && data.missing->reason == "Transcriber unavailable.";
    if (!unavailable || std::chrono::steady_clock::now() >= deadline) return data;
    std::this_thread::sleep_for(transcriber.retry_every);
  }
}

bool rebuild(const fs::path& bundle, const std::string& reason, const RecoveryTranscriber& transcriber) {
  namespace mc = marvex_capture;
  // The marker stays until `finished`: a rebuild cut off in its turn is taken up at the next start.
  (void)base::file::open(bundle / ".recovering", O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  auto record = read_record(bundle);
  const fs::path movie = bundle / "recording.mp4";
  std::optional<fs::path> video;
  std::vector<mc::model::RgbaFrame> frames;
  if (present(movie)) {
    // The movie's last picture lasts at most to the recording's end, which the record knows.
    std::optional<std::chrono::milliseconds> ends_by;
    if (record && record->duration_ms > record->video_offset_ms)
      ends_by = std::chrono::milliseconds(record->duration_ms - record->video_offset_ms);
    if (auto plain = capture_core::platform::x11_backing::rewrite_as_plain_mp4(movie, ends_by); !plain)
      BASE_WARN(kRecoveryTarget, "could not rewrite an interrupted capture's movie", {"error", plain.error().message()},
                {"bundle", bundle});
    auto drawn = mc::helper::frames(movie, mc::helper::Every{kFrameStepMs}, kFrameEdge);
    if (drawn) {
      frames = std::move(*drawn);
      video = movie;
    } else {
      BASE_WARN(kRecoveryTarget, "could not read an interrupted capture's movie", {"error", drawn.error().message()},
                {"bundle", bundle});
    }
  }
  const std::uint64_t offset = record ? record->video_offset_ms : 0;
  for (auto& frame : frames) frame.t += offset;
  mc::pipeline::BundleParts parts;
  parts.dir = bundle;
  if (record) {
    parts.target = record->target;
    parts.duration_ms = record->duration_ms;
    parts.strokes = std::move(record->strokes);
    parts.events = std::move(record->events);
    parts.note = std::move(record->note);
    parts.context.windows = std::move(record->windows);
    parts.context.cursor = std::move(record->cursor);
  } else {
    // No record: the display as large as the movie's pictures, as long as the movie.
    parts.target.mode = mc::model::CaptureMode::display;
    if (!frames.empty()) parts.target.frame = {0, 0, double(frames.front().width), double(frames.front().height), 1};
    parts.duration_ms = frames.empty() ? 0 : frames.back().t + kFrameStepMs;
    // The ink it drew until then, which the recording kept as it went.
    parts.strokes = read_ink_log(bundle);
  }
  parts.duration_ms = std::max<std::uint64_t>(parts.duration_ms, 100);
  if (frames.empty()) parts.context.no_screen = "the screen recorded no frames";
  parts.frames = std::move(frames);
  parts.transcript = transcript_of(bundle, reason, transcriber);
  parts.video = video;
  parts.video_offset_ms = offset;
  parts.context.context[kInterruptedKey] = reason;
  if (video) parts.decoder = std::make_unique<mc::pipeline::FullQualityDecoder>(*video, offset, std::vector<mc::model::RgbaFrame>{});
  auto built = mc::pipeline::build_bundle_from_parts(std::move(parts));
  if (!built) {
    BASE_WARN(kRecoveryTarget, "could not rebuild an interrupted capture", {"error", built.error().message()}, {"bundle", bundle});
    return false;
  }
  remove_ink_log(bundle);
  // The same modes as a capture finished in the app: the folder and every file the user's own.
  restrict_bundle(bundle);
  mc::recover::finished(bundle);
  BASE_INFO(kRecoveryTarget, "rebuilt an interrupted capture", {"bundle", bundle}, {"reason", reason});
  return true;
}

}  // namespace

std::optional<std::string> interruption_of(const fs::path& bundle) {
  if (marvex_capture::bundle::load_bundle_in(std::nullopt, bundle)) return std::nullopt;
  if (present(bundle / "unfinished.json")) return std::string(kStoppedWhileWriting);
  if (present(bundle / "recording.mp4")) return std::string(kStoppedWhileRecording);
  return std::nullopt;
}

std::size_t recover_interrupted(const fs::path& folder, const RecoveryTranscriber& transcriber) {
  std::error_code error;
  std::vector<fs::path> bundles;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code kind;
    if (it->path().extension() == ".marvex" && it->is_directory(kind)) bundles.push_back(it->path());
  }
  std::size_t rebuilt = 0;
  for (const auto& bundle : bundles) {
    if (auto reason = interruption_of(bundle); reason && rebuild(bundle, *reason, transcriber)) ++rebuilt;
  }
  return rebuilt;
}

}  // namespace tavrin::capture_host
