#include "meeting/record.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "app_settings/apply.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "base/unicode_text.hpp"
#include "base/wall_clock.hpp"
#include "desktop/i18n.hpp"
#include "labs/labs.hpp"
#include "meeting/lock.hpp"
#include "meeting/os/system_tap.hpp"
#include "meeting/playback.hpp"
#include "meeting/run.hpp"
#include "meeting/storage.hpp"
#include "meeting/stream/registry.hpp"
#include "meeting/titles.hpp"
#include "tavrin/account/account.hpp"
#include "transcription/models.hpp"

namespace tavrin::meeting {

namespace fs = std::filesystem;
namespace i18n = desktop::i18n;

int recordings_in_progress() { return RECORDINGS_IN_PROGRESS.load(); }

void add_unique_name(std::vector<std::string>& names, const std::optional<std::string>& name) {
  if (!name) return;
  const std::string trimmed(base::unicode::trim(*name));
  if (trimmed.empty() || std::ranges::find(names, trimmed) != names.end()) return;
  names.push_back(trimmed);
}

void LiveChapterState::push_chapter(Chapter chapter) {
  recent_names = {chapter.title};
  pending.reset();
  chapters.push_back(std::move(chapter));
}

void LiveChapterState::add_recent_name(std::string name) {
  recent_names.push_back(std::move(name));
  while (recent_names.size() > 3) recent_names.erase(recent_names.begin());
}

RecordingEnvironment app_environment() {
  RecordingEnvironment env;
  env.language = [] { return app_settings::transcription_language().language; };
  env.check_language = [](const std::string& language) -> base::Result<void> {
    BASE_TRY(transcription::models::model_for_language(language));
    return {};
  };
  env.signed_in = [] { return tavrin::account::is_signed_in(); };
  env.not_signed_in = [] { return tavrin::account::not_signed_in().report; };
  // The monitor of the default output needs no permission on Linux.
  env.capture_permission = &os::ensure_audio_capture_permission;
  env.now_ms = [] { return base::unix_time_ms(); };
  env.pid = static_cast<std::uint32_t>(::getpid());
  env.live_chapters = [] { return labs::live_chapters_enabled(); };
  // The pair the live preview starts with; the language plays no part in whether a track is live.
  env.live_off = [](bool in_person) {
    const auto pair = stream::LiveLanguages::from_settings("auto", in_person);
    return !pair.microphone_live && !pair.system_live;
  };
  env.run = [](RecordingSetup& setup) {
    const RunHooks hooks = app_run_hooks();
    return run_recording(setup, hooks);
  };
  return env;
}

MeetingManifest first_manifest(const StartRequest& request, std::string id, std::uint64_t created_at_ms,
                               bool live_chapters, bool live_off) {
  MeetingManifest manifest;
  manifest.schema_version = 1;
  manifest.status = MeetingStatus::starting;
  manifest.id = std::move(id);
  manifest.created_at_ms = created_at_ms;
  const bool titled = request.title && !base::unicode::trim(*request.title).empty();
  manifest.title = titled ? *request.title : default_title(request.app, created_at_ms);
  // A start that names its title as automatic (an untitled manual recording's "Meeting") has the
  // source recorded also without live chapters: a reader that guesses the source from the title
  // would take that title for the user's.
  const bool automatic = titled && request.title_source == TitleSource::default_title;
  if (live_chapters || automatic) {
    manifest.stored_title_source = titled ? request.title_source.value_or(TitleSource::user) : TitleSource::default_title;
  }
  manifest.kind = request.in_person ? MeetingKind::in_person : MeetingKind::call;
  manifest.app = request.app;
  manifest.calendar = request.calendar;
  manifest.live_transcript_off = live_off;
  return manifest;
}

namespace {

// The chunks the capture threads may queue for the audio writer. A full queue drops audio, and
// the sources deliver a chunk every 10 to 40 ms: 1024 chunks ride out a writer that stalls for
// ten seconds or more (a busy disk), where 128 would lose audio after one or two, for a few
// megabytes of memory at most.
constexpr std::size_t kChunkChannel = 1024;
// How often the recording looks at its stop flag, the disk and its workers' results.
constexpr std::chrono::milliseconds kRecordingTurn{100};

base::Result<MeetingManifest> start(const StartRequest& request, const RecordingEnvironment& env) {
  const std::string language = env.language();
  BASE_TRY(env.check_language(language));
  if (!env.signed_in()) return std::unexpected(env.not_signed_in());
  if (!request.in_person) BASE_TRY(env.capture_permission());
  if (!env.run) return std::unexpected(base::Report("meeting recording is not available on this system"));

  const fs::path meetings = BASE_TRY(env.meetings());
  std::error_code ec;
  fs::create_directories(meetings, ec);
  if (ec) return std::unexpected(base::Report("could not create the meetings folder").caused_by(ec.message()));
  if (const auto available = env.free_space(meetings); available && *available <= storage::STOP_AT_OR_BELOW) {
    return std::unexpected(base::Report(i18n::translate_with(
        "Only {} is free on the disk that holds your meetings; free some space to record", storage::megabytes_label(*available))));
  }

  const std::uint64_t created = env.now_ms();
  const auto created_steady = std::chrono::steady_clock::now();
  const std::string id = std::to_string(created) + "-" + std::to_string(env.pid);
  const fs::path folder = meetings / id;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(base::Report("could not create meeting directory").caused_by(ec.message()));
  BASE_TRY(restrict_permissions(folder, true));
  auto lock = lock_meeting(folder);
  if (!lock) return std::unexpected(base::Report("could not lock " + folder.string()).caused_by(lock.error().message()));

  RecordingSetup setup{first_manifest(request, id, created, env.live_chapters(), env.live_off(request.in_person)),
                       folder, meetings, language, &request, created_steady};
  BASE_TRY(write_manifest(folder, setup.manifest));

  RECORDINGS_IN_PROGRESS.fetch_add(1);
  // A meeting that plays back would be recorded through the system audio.
  if (playback::player_exists()) playback::stop();
  base::Result<MeetingManifest> result = std::unexpected(base::Report("meeting recording panicked"));
  try {
    result = env.run(setup);
  } catch (const std::exception& error) {
    result = std::unexpected(base::Report("meeting recording panicked").caused_by(error.what()));
  } catch (...) {
    result = std::unexpected(base::Report("meeting recording panicked"));
  }
  RECORDINGS_IN_PROGRESS.fetch_sub(1);
  if (!result) persist_failure(folder, result.error());
  return result;  // the lock goes with `lock` here
}

}  // namespace

base::Result<MeetingManifest> record_meeting(const StartRequest& request, const RecordingEnvironment& env) {
  try {
    return start(request, env);
  } catch (const std::exception& error) {
    return std::unexpected(base::Report("meeting recording panicked").caused_by(error.what()));
  }
}

namespace {

// One thread's outcome, read after it is joined.
struct Outcome {
  std::mutex mutex;
  std::optional<base::Report> error;
  std::optional<std::pair<TrackManifest, TrackManifest>> tracks;
  std::atomic<bool> done{false};
};

using Spawn = std::function<base::Result<std::jthread>(std::string, std::function<void()>)>;

base::Result<std::jthread> start_source(const Spawn& spawn, const char* name, const CaptureSource& source,
                                        base::Sender<AudioChunk> sender, const std::atomic<bool>& stop,
                                        std::atomic<int>& running) {
  running.fetch_add(1);
  auto thread = spawn(name, [source, sender = std::move(sender), &stop, &running, name]() mutable {
    try {
      if (auto done = source(std::move(sender), stop); !done) {
        BASE_WARN("tavrin::meeting", "meeting capture source stopped", {"source", name},
                  {"error", done.error().alternate()});
      }
    } catch (const std::exception& error) {
      BASE_ERROR("tavrin::meeting", "meeting capture source panicked", {"source", name}, {"error", error.what()});
    }
    running.fetch_sub(1);
  });
  if (!thread) running.fetch_sub(1);
  return thread;
}

// Puts each track's missing reason into the manifest when it changed, and writes it, so that the
// meeting says while it records that a track is not being recorded. A failed write is logged:
// the recording goes on, and the end writes the manifest again.
void note_missing_tracks(const std::filesystem::path& folder, MeetingManifest& manifest, const CaptureSetup& capture) {
  bool changed = false;
  for (const auto& [track, slot] : {std::pair{&manifest.system, capture.system_missing.get()},
                                    std::pair{&manifest.microphone, capture.microphone_missing.get()}}) {
    if (!slot) continue;
    auto reason = slot->reason();
    if (reason == track->missing) continue;
    if (reason) BASE_WARN("tavrin::meeting", "a meeting track is not being recorded", {"track", track->file}, {"reason", *reason});
    track->missing = std::move(reason);
    changed = true;
  }
  if (!changed) return;
  if (auto written = write_manifest(folder, manifest); !written) {
    BASE_WARN("tavrin::meeting", "could not write meeting manifest", {"error", written.error().alternate()});
  }
}

}  // namespace

base::Result<MeetingManifest> run_capture(RecordingSetup& setup, CaptureSetup capture, const std::atomic<bool>& stop) {
  MeetingManifest& manifest = setup.manifest;
  manifest.status = MeetingStatus::recording;
  keep_user_title(setup.folder, manifest);
  BASE_TRY(write_manifest(setup.folder, manifest));

  const Spawn spawn = capture.spawn ? capture.spawn : Spawn([](std::string name, std::function<void()> body) {
    return base::try_spawn(std::move(name), std::move(body));
  });
  auto [sender, receiver] = base::channel<AudioChunk>(kChunkChannel);
  auto outcome = std::make_shared<Outcome>();
  auto started_writer = spawn("meeting-audio-writer", [folder = setup.folder,
                                                      receiver = std::make_shared<base::Receiver<AudioChunk>>(std::move(receiver)),
                                                      feed = capture.feed, outcome]() mutable {
    try {
      auto tracks = write_tracks(folder, *receiver, feed);
      std::lock_guard lock(outcome->mutex);
      if (tracks) {
        outcome->tracks = std::move(*tracks);
      } else {
        outcome->error = std::move(tracks).error();
      }
    } catch (const std::exception& error) {
      std::lock_guard lock(outcome->mutex);
      outcome->error = base::Report("meeting audio writer panicked").caused_by(error.what());
    }
    outcome->done.store(true);
  });
  // A recording whose threads cannot start must not stay "recording": the error goes to the
  // start routine, which stores it as the meeting's failure.
  if (!started_writer) {
    return std::unexpected(base::Report("could not spawn meeting capture thread").caused_by(started_writer.error().alternate()));
  }
  std::jthread writer = std::move(*started_writer);

  std::atomic<bool> sources_stop{false};
  std::atomic<int> running{0};
  std::vector<std::jthread> sources;
  std::optional<base::Report> spawn_error;
  for (const auto& [name, source] : {std::pair{"meeting-system", &capture.system},
                                     std::pair{"meeting-microphone", &capture.microphone}}) {
    if (!*source || spawn_error) continue;
    auto thread = start_source(spawn, name, *source, sender, sources_stop, running);
    if (thread) {
      sources.push_back(std::move(*thread));
    } else {
      spawn_error = base::Report("could not spawn meeting capture thread").caused_by(thread.error().alternate());
    }
  }
  { auto drop = std::move(sender); }  // the writer ends once the sources' senders are gone
  if (spawn_error) {
    sources_stop.store(true);
    for (auto& source : sources) source.join();
    writer.join();
    return std::unexpected(std::move(*spawn_error));
  }
  if (capture.started) capture.started();

  storage::DiskWatch watch(*capture.clock, capture.free_space);
  while (!stop.load() && running.load() > 0 && !outcome->done.load()) {
    if (const auto verdict = watch.check(setup.meetings); verdict.stop) {
      BASE_WARN("tavrin::meeting", "stopped recording: the disk is almost full",
                {"free_bytes", std::to_string(verdict.available)});
      manifest.stopped_for_space = verdict.available;
      break;
    }
    low_disk_free_bytes.store(watch.low() ? std::max<std::uint64_t>(watch.free(), 1) : 0, std::memory_order_relaxed);
    if (capture.on_turn) capture.on_turn(manifest);
    note_missing_tracks(setup.folder, manifest, capture);
    std::this_thread::sleep_for(kRecordingTurn);
  }
  // The recording ends now; the sources' drain of what the server still queues is not part of it.
  low_disk_free_bytes.store(0, std::memory_order_relaxed);
  const std::uint64_t ended = base::unix_time_ms();
  sources_stop.store(true);
  for (auto& source : sources) source.join();
  writer.join();

  std::lock_guard lock(outcome->mutex);
  if (outcome->error) return std::unexpected(std::move(*outcome->error));
  if (!outcome->tracks) return std::unexpected(base::Report("meeting audio writer panicked"));
  manifest.system = std::move(outcome->tracks->first);
  manifest.microphone = std::move(outcome->tracks->second);
  // A track that recorded something is not missing, whatever its source said at the end.
  if (manifest.system.samples == 0) manifest.system.missing = capture.system_missing->reason();
  if (manifest.microphone.samples == 0) manifest.microphone.missing = capture.microphone_missing->reason();
  manifest.ended_at_ms = ended;
  manifest.duration_ms = ended > manifest.created_at_ms ? ended - manifest.created_at_ms : 0;
  keep_user_title(setup.folder, manifest);
  BASE_TRY(write_manifest(setup.folder, manifest));
  return manifest;
}

}  // namespace tavrin::meeting
