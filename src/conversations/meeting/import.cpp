#include "meeting/import.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <system_error>

#include "app_paths/app_paths.hpp"
#include "app_settings/apply.hpp"
#include "base/file.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/process.hpp"
#include "base/unicode_text.hpp"
#include "meeting/finished_events.hpp"
#include "meeting/lock.hpp"
#include "meeting/manifest.hpp"
#include "meeting/notes/job.hpp"
#include "meeting/playback.hpp"
#include "meeting/publish.hpp"
#include "meeting/roster/vision/vision.hpp"
#include "meeting/titles.hpp"
#include "meeting/tracks.hpp"
#include "vision/video.hpp"

namespace tavrin::meeting::import {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kImportTarget = "tavrin::meeting::import";
constexpr std::array<std::string_view, 6> kVideo{"mp4", "mkv", "webm", "mov", "m4v", "avi"};
constexpr std::array<std::string_view, 7> kAudio{"wav", "mp3", "m4a", "ogg", "flac", "opus", "aac"};

// The longer side of the frames the import analyses.
constexpr std::uint32_t kFrameEdge = 1280;

// The vision step: the models, an analyzer without the text reader, and the video's frames.
base::Result<std::vector<vision::FrameObservation>> observe_video(const ImportRequest& request) {
  const std::atomic<bool> never{false};
  const auto paths = BASE_TRY(request.fetch_models ? request.fetch_models(never) : vision::download::fetch_models(never));
  auto analyzer = BASE_TRY(request.load_analyzer ? request.load_analyzer(paths, false) : vision::analyzer::load(paths, false));
  std::vector<vision::FrameObservation> frames;
  BASE_TRY(vision::video::analyze_video(request.file, kFrameEdge, never, *analyzer, frames, request.fps));
  return frames;
}

base::Result<void> make_private_folder(const fs::path& folder, std::string_view what) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(base::Report("could not create " + std::string(what)).caused_by(ec.message()));
  return restrict_permissions(folder, true);
}

std::string title_for(const ImportRequest& request, std::uint64_t created_at_ms) {
  if (request.title && !base::unicode::trim(*request.title).empty()) return *request.title;
  const std::string stem = request.file.stem().string();
  if (base::unicode::is_valid_utf8(stem)) {
    const std::string_view trimmed = base::unicode::trim(stem);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return default_title(std::nullopt, created_at_ms);
}

}  // namespace

std::uint64_t now_ms() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

bool has_extension(const fs::path& path, std::span<const std::string_view> extensions) {
  std::string ext = path.extension().string();
  if (ext.empty() || !base::unicode::is_valid_utf8(ext)) return false;
  ext = base::unicode::ascii_lower(ext.substr(1));
  for (std::string_view e : extensions) {
    if (ext == e) return true;
  }
  return false;
}

base::Result<ImportOutcome> import_recording(const ImportRequest& request) {
  const fs::path data = BASE_TRY(app_paths::app_data_dir());
  const fs::path meetings = data / "meetings";
  std::error_code ec;
  if (!fs::is_regular_file(request.file, ec)) {
    return std::unexpected(base::Report("file not found: " + request.file.string()));
  }
  const bool video_name = has_extension(request.file, kVideo);
  if (!video_name && !has_extension(request.file, kAudio)) {
    return std::unexpected(base::Report("unsupported media file: " + request.file.string() +
                                        " (expected MP4, MKV, WebM, MOV, WAV, MP3, M4A, …)"));
  }
  PublishServices services = app_publish_services();
  const std::string language = BASE_TRY(services.language());
  BASE_TRY(services.signed_in());
  const vision::video::MediaProbe probed = BASE_TRY(vision::video::probe_media(request.file));
  if (!probed.has_audio) {
    return std::unexpected(base::Report(request.file.string() + " has no audio track to transcribe"));
  }
  const bool run_vision = request.vision && probed.has_video && video_name;
  // A rate of zero or less would divide by zero or never end in the frame sampling.
  if (run_vision && !(std::isfinite(request.fps) && request.fps > 0.0F)) {
    return std::unexpected(base::Report("the video sampling rate must be a positive number of frames per second"));
  }

  BASE_TRY(make_private_folder(meetings, "meetings directory"));
  const std::uint64_t created = now_ms();
  MeetingManifest m;
  m.id = std::to_string(created) + "-" + std::to_string(::getpid());
  const fs::path folder = meetings / m.id;
  if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
    return std::unexpected(base::Report("could not create meeting directory").caused_by(std::strerror(errno)));
  }
  BASE_TRY(restrict_permissions(folder, true));
  auto lock = lock_meeting(folder);
  if (!lock) return std::unexpected(base::Report("could not lock " + folder.string()).caused_by(lock.error().message()));

  const std::uint64_t samples = BASE_TRY(vision::video::convert_audio(request.file, folder / "system.wav"));
  if (samples == 0) return std::unexpected(base::Report("extracted audio from " + request.file.string() + " is empty"));
  BASE_TRY(restrict_permissions(folder / "system.wav", false));
  BASE_TRY(write_empty_track(folder / "microphone.wav"));

  m.title = title_for(request, created);
  m.stored_title_source = TitleSource::user;
  m.status = MeetingStatus::transcribing;
  m.kind = MeetingKind::call;
  m.created_at_ms = created;
  m.duration_ms = std::max(samples * 1000 / 16'000, probed.duration_ms);
  m.ended_at_ms = created + *m.duration_ms;
  m.system.sample_rate = 16'000;
  m.system.samples = samples;
  m.microphone.sample_rate = 16'000;
  m.app = "Import";
  m.live_transcript_off = true;
  if (!request.attendees.empty()) m.calendar = MeetingCalendar{m.title, request.attendees};
  BASE_TRY(write_manifest(folder, m));

  ImportOutcome outcome;
  if (run_vision) {
    auto observed = observe_video(request);
    if (observed && !observed->empty()) {
      // The meeting end reads them from the meeting folder.
      if (auto sealed = roster::vision::save_vision(folder, m.id, data, *observed); !sealed) {
        observed = std::unexpected(std::move(sealed.error()));
      }
    }
    if (!observed) {
      BASE_WARN(kImportTarget, "local vision analysis failed; continuing audio-only", {"meeting", m.id},
                {"error", observed.error().alternate()});
      outcome.vision_warning = "vision analysis skipped: " + error_text(observed.error());
    } else {
      outcome.vision_frames = observed->size();
    }
  }

  auto published = publish_meeting_transcript(folder, m, language, std::nullopt, services);
  if (!published) {
    m.status = MeetingStatus::failed;
    m.error = error_text(published.error());
    BASE_TRY(write_manifest(folder, m));
    return std::unexpected(std::move(published.error()));
  }
  m.status = MeetingStatus::complete;
  m.error.reset();
  BASE_TRY(write_manifest(folder, m));
  finished_events::publish(m.id);
  // As at the end of a recorded meeting, the chosen writer (the cloud service, a coding agent)
  // writes the notes. The import waits for them, as its process ends with it. A notes failure is
  // the notes' own, kept in the manifest for the window and `meetings show`, never the import's.
  lock->reset();  // the meeting is no longer being made, as a recording's is not at its end
  if (app_settings::meeting_summaries() != app_settings::MeetingSummaries::off) {
    if (auto job = notes::NotesJob::claim(m.id)) {
      if (auto written = notes::generate_notes(m.id, std::move(*job), notes::app_notes_env()); !written) {
        BASE_WARN(kImportTarget, "the imported meeting has no notes", {"meeting", m.id},
                  {"error", written.error().alternate()});
      }
    }
  }
  outcome.id = m.id;
  outcome.title = m.display_title();
  outcome.duration_ms = m.duration_ms;
  return outcome;
}

}  // namespace tavrin::meeting::import
