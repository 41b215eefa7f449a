#include "meeting/import.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <system_error>

#include "app_paths/app_paths.hpp"
#include "base/file.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/process.hpp"
#include "base/unicode_text.hpp"
#include "meeting/finished_events.hpp"
#include "meeting/lock.hpp"
#include "meeting/manifest.hpp"
#include "meeting/playback.hpp"
#include "meeting/publish.hpp"
#include "meeting/titles.hpp"
#include "meeting/tracks.hpp"
#include "vision/video.hpp"

namespace tavrin::meeting::import {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kImportTarget = "tavrin::meeting::import";
constexpr std::array<std::string_view, 6> kVideo{"mp4", "mkv", "webm", "mov", "m4v", "avi"};
constexpr std::array<std::string_view, 7> kAudio{"wav", "mp3", "m4a", "ogg", "flac", "opus", "aac"};

// "file:" and the absolute path: a name starting with "-" or holding "proto:" is never read as an
// option or a protocol by the media programs.
std::string media_argument(const fs::path& path) { return "file:" + fs::absolute(path).string(); }

struct Probe {
  std::uint64_t duration_ms = 0;
  bool video = false;
  bool audio = false;
};

base::Result<Probe> probe(const fs::path& file) {
  // The answer comes through a pipe: a file of a known name in the shared temporary folder would
  // be one that anyone could plant a link at.
  base::process::ConnectOptions options;
  options.error = base::process::Stream::null;
  auto child = BASE_TRY(base::process::start_connected(
      {"ffprobe", "-v", "error", "-print_format", "json", "-show_format", "-show_streams", media_argument(file)},
      options));
  auto text = base::file::read_all(child.output.get());
  const int status = child.child.wait();
  if (status != 0 || !text) {
    return std::unexpected(base::Report("could not probe " + file.string()).caused_by("ffprobe exited with " +
                                                                                      std::to_string(status)));
  }
  base::json::Value doc = base::json::Value::parse(*text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::unexpected(base::Report("could not probe " + file.string()));
  Probe found;
  if (doc.contains("format") && doc["format"].contains("duration") && doc["format"]["duration"].is_string()) {
    const double seconds = std::strtod(doc["format"]["duration"].get<std::string>().c_str(), nullptr);
    if (std::isfinite(seconds) && seconds > 0) found.duration_ms = static_cast<std::uint64_t>(seconds * 1000.0);
  }
  if (doc.contains("streams") && doc["streams"].is_array()) {
    for (const auto& stream : doc["streams"]) {
      const std::string type = stream.value("codec_type", "");
      if (type == "audio") found.audio = true;
      if (type == "video" && stream.value("width", 0) > 0 && stream.value("height", 0) > 0) found.video = true;
    }
  }
  return found;
}

base::Result<std::uint64_t> convert(const fs::path& file, const fs::path& wav) {
  const int status = BASE_TRY(base::process::run({"ffmpeg", "-nostdin", "-y", "-v", "error", "-i",
                                                  media_argument(file), "-vn", "-ac", "1", "-ar", "16000", "-c:a",
                                                  "pcm_s16le", "-f", "wav", media_argument(wav)}));
  if (status != 0) {
    return std::unexpected(base::Report("could not convert the audio of " + file.string())
                               .caused_by("ffmpeg exited with " + std::to_string(status)));
  }
  auto reader = BASE_TRY(playback::WavReader::open(wav));
  return reader.sample_count();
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
  const Probe probed = BASE_TRY(probe(request.file));
  if (!probed.audio) {
    return std::unexpected(base::Report(request.file.string() + " has no audio track to transcribe"));
  }
  const bool run_vision = request.vision && probed.video && video_name;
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

  const std::uint64_t samples = BASE_TRY(convert(request.file, folder / "system.wav"));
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
    // Without the vision models (this build has none) the import goes on with the audio alone.
    auto observed = vision::video::analyze_video(request.file, request.fps, [] {
      const std::atomic<bool> never{false};
      auto fetched = vision::download::fetch_models(never);
      if (!fetched) return base::Result<void>(std::unexpected(std::move(fetched.error())));
      return base::Result<void>();
    });
    if (!observed) {
      BASE_WARN(kImportTarget, "local vision analysis failed; continuing audio-only", {"meeting", m.id},
                {"error", observed.error().alternate()});
      outcome.vision_warning = "vision analysis skipped: " + error_text(observed.error());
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
  outcome.id = m.id;
  outcome.title = m.display_title();
  outcome.duration_ms = m.duration_ms;
  return outcome;
}

}  // namespace tavrin::meeting::import
