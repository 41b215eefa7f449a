#include "meeting/run.hpp"

#include <cstdio>
#include <iostream>

#include "audio/idle_sleep.hpp"
#include "base/log.hpp"
#include "desktop/process_exit.hpp"
#include "labs/labs.hpp"
#include "meeting/capture/capture_microphone.hpp"
#include "meeting/files.hpp"
#include "meeting/finished_events.hpp"
#include "meeting/os/system_tap.hpp"
#include "meeting/roster/vision/vision.hpp"

namespace tavrin::meeting {

namespace fs = std::filesystem;

RunHooks app_run_hooks() {
  RunHooks hooks;
  hooks.open_system = &os::start_system_audio_tap;
  hooks.open_microphone = [](const std::optional<std::string>& call_app) {
    return capture::MeetingMicrophone::open(capture::app_microphone_services(), call_app);
  };
  hooks.quitting = &desktop::process_exit::QUITTING;
  // Whether a writer can name chapters is asked at every pass, so that one chosen during the
  // recording takes part.
  hooks.live_chapters = [] { return labs::live_chapters_enabled(); };
  hooks.live_chapter_env = &chapters::app_live_chapter_env;
  hooks.start_titles = [](const std::string& meeting_id) { return notes::spawn_title_worker(meeting_id); };
  hooks.start_vision = [](bool in_person, const std::optional<std::string>& app, const std::optional<std::string>& source,
                          std::chrono::steady_clock::time_point start, std::shared_ptr<std::atomic<bool>> stop) {
    return vision::live::start_watcher(in_person, app, source, start, std::move(stop));
  };
  hooks.finish_vision = [](vision::live::LiveWatcher watcher, const fs::path& folder, const std::string& meeting_id) {
    return vision::live::finish_watcher(std::move(watcher), folder, meeting_id, &roster::vision::save_vision);
  };
  return hooks;
}

namespace {

using Counter = std::shared_ptr<std::atomic<std::uint64_t>>;

CaptureSource track_source(MeetingSource kind, base::Clock::time_point start, Counter dropped, const RunHooks& hooks,
                           std::optional<std::string> call_app, std::shared_ptr<capture::MissingTrack> missing) {
  return [kind, start, dropped, &hooks, call_app, missing](base::Sender<AudioChunk> sender,
                                                           const std::atomic<bool>& stop) -> base::Result<void> {
    capture::CaptureOutput output{std::move(sender), start, dropped, kind, hooks.clock};
    output.missing = missing;
    const capture::Opener opener = [&]() -> base::Result<capture::SourcePtr> {
      return kind == MeetingSource::system ? hooks.open_system(output) : hooks.open_microphone(call_app);
    };
    capture::run_source(output, stop, opener, hooks.pause);
    return {};
  };
}

}  // namespace

PreviewResult preview_result(const std::optional<stream::PreviewSummary>& summary) {
  if (!summary) return {};
  BASE_DEBUG("tavrin::meeting", "live preview ended", {"covered_ms", summary->covered_ms},
             {"bytes_sent", summary->bytes_sent}, {"requests", summary->requests});
  // The live stream sends 16-bit samples at 16 kHz: 32 bytes a millisecond.
  return PreviewResult{summary->requests, summary->bytes_sent / 32};
}

base::Result<MeetingManifest> run_recording(RecordingSetup& setup, const RunHooks& hooks) {
  const StartRequest& request = *setup.request;
  if (request.stop->load()) return std::unexpected(base::Report("meeting recording stopped before capture started"));
  MeetingManifest& manifest = setup.manifest;

  auto system_dropped = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto microphone_dropped = std::make_shared<std::atomic<std::uint64_t>>(0);
  // The tracks' times count from the meeting's creation, as its duration does: the folder, the
  // manifest and the player's stop before this point take their time on a slow disk, and counted
  // from here every track would seem to start that much early.
  const auto since_created = std::max(std::chrono::steady_clock::now() - setup.created, std::chrono::steady_clock::duration{});
  const auto start = hooks.clock->now() - std::chrono::duration_cast<base::Clock::duration>(since_created);
  auto idle = audio::idle_sleep::prevent_idle_sleep();

  CaptureSetup capture;
  capture.clock = hooks.clock;
  capture.free_space = hooks.free_space;
  capture.spawn = hooks.spawn;
  if (!request.in_person) {
    capture.system = track_source(MeetingSource::system, start, system_dropped, hooks, std::nullopt, capture.system_missing);
  }
  capture.microphone =
      track_source(MeetingSource::microphone, start, microphone_dropped, hooks, request.call_app, capture.microphone_missing);
  // The meeting's live vision, from the moment it records until its capture ends.
  std::optional<vision::live::LiveWatcher> watcher;
  capture.started = [&manifest, &hooks, &watcher, &request, &setup] {
    std::cout << "Recording '" << manifest.title << "' (Ctrl-C to stop)\n" << std::flush;
    if (hooks.recording) hooks.recording(manifest);
    if (hooks.start_vision && !watcher) {
      watcher = hooks.start_vision(request.in_person, manifest.app, request.call_app, setup.created, request.stop);
    }
  };
  // The live preview follows the recording from its first chunk to its last; it is registered
  // under the meeting's id for the languages and snapshots the rest of the app asks for.
  const auto live = stream::LiveLanguages::normalized(
      stream::LiveLanguages::from_settings(setup.language, request.in_person), request.in_person);
  // The manifest says what this run does, whatever the settings said when the folder was made.
  manifest.live_transcript_off = !live.microphone_live && !live.system_live;
  stream::PreviewHandle preview_handle = stream::start_preview(setup.folder, live, request.in_person, hooks.preview);
  capture.feed = preview_handle.chunk_feed();
  std::optional<stream::PreviewRegistration> registration;
  registration.emplace(manifest.id, preview_handle.link);
  // The live chapters follow the live transcript; the loop records each new list as it turns.
  preview::WorkerHandles workers;
  // Dropping the title worker's handles at the end of this run stops it.
  std::optional<notes::TitleWorker> titles;
  if (hooks.start_titles) {
    titles.emplace(hooks.start_titles(manifest.id));
    workers.title = titles->slot();
  }
  auto chapters_stop = std::make_shared<std::atomic<bool>>(false);
  if (!manifest.live_transcript_off && hooks.live_chapters && hooks.live_chapters() && hooks.live_chapter_env) {
    auto shared = std::make_shared<preview::ChaptersSlot>();
    if (chapters::start_live_chapters(manifest.id, hooks.live_chapter_env(manifest.id), chapters_stop, shared))
      workers.chapters = std::move(shared);
  }
  std::optional<preview::Listener> listener = hooks.listener;
  preview::Listener* listening = listener ? &*listener : nullptr;
  if (workers.chapters || workers.title) {
    capture.on_turn = [&workers, &setup, listening](MeetingManifest& recording) {
      preview::apply_worker_results(workers, setup.folder, recording, listening);
    };
  }
  auto recorded = run_capture(setup, std::move(capture), *request.stop);
  // Sealed before anything is published, a quit in the middle of the recording included.
  if (watcher && hooks.finish_vision) {
    if (const auto unused = hooks.finish_vision(std::move(*watcher), setup.folder, manifest.id)) {
      manifest.vision_unused =
          *unused == vision::live::Unused::models_not_ready ? VisionUnused::models_not_ready : VisionUnused::models_not_loaded;
    }
  }
  watcher.reset();
  chapters_stop->store(true);
  titles.reset();
  if (workers.chapters) {
    // The pending chapter is confirmed here, since no pass follows the stop.
    std::lock_guard lock(workers.chapters->mutex);
    if (chapters::finish_live_chapters(workers.chapters->state)) workers.chapters->state.changed = true;
  }
  if (recorded && (workers.chapters || workers.title)) preview::apply_worker_results(workers, setup.folder, manifest, listening);
  registration.reset();
  // The preview's final state carries the live counters the publication reports.
  const PreviewResult preview = preview_result(stream::stop_preview(std::move(preview_handle)));
  idle.release();
  if (!recorded) return recorded;
  manifest.system.dropped_packets = system_dropped->load();
  manifest.microphone.dropped_packets = microphone_dropped->load();

  const bool quitting = hooks.quitting && hooks.quitting->load(std::memory_order_acquire);
  const bool any_audio = manifest.system.samples != 0 || manifest.microphone.samples != 0;
  if (!any_audio) {
    BASE_TRY(write_manifest(setup.folder, manifest));
    return std::unexpected(base::Report("meeting capture stopped unexpectedly: no meeting audio was captured"));
  }
  if (quitting) {
    BASE_TRY(mark_final_pending(setup.folder));
    manifest.status = MeetingStatus::interrupted;
    BASE_TRY(write_manifest(setup.folder, manifest));
    BASE_INFO("tavrin::meeting", "Tavrin quit while recording; the transcript finishes at the next launch",
              {"meeting", manifest.id});
    return manifest;
  }

  manifest.status = MeetingStatus::transcribing;
  manifest.error.reset();
  BASE_TRY(write_manifest(setup.folder, manifest));
  if (hooks.transcribing) hooks.transcribing();
  auto published = hooks.publish(setup.folder, manifest, setup.language, preview);
  keep_user_title(setup.folder, manifest);
  if (published) {
    manifest.status = MeetingStatus::complete;
    BASE_TRY(write_manifest(setup.folder, manifest));
    finished_events::publish(manifest.id);
    std::cout << "Saved meeting " << setup.folder.string() << "\n" << std::flush;
    return manifest;
  }
  if (hooks.quitting && hooks.quitting->load(std::memory_order_acquire)) {
    BASE_TRY(mark_final_pending(setup.folder));
    manifest.status = MeetingStatus::interrupted;
    manifest.error.reset();
    BASE_TRY(write_manifest(setup.folder, manifest));
    BASE_INFO("tavrin::meeting", "Tavrin quit during final transcription; the transcript finishes at the next launch",
              {"meeting", manifest.id}, {"error", published.error().alternate()});
    return manifest;
  }
  manifest.status = MeetingStatus::failed;
  manifest.error = published.error().alternate();
  BASE_TRY(write_manifest(setup.folder, manifest));
  return std::unexpected(std::move(published).error());
}

}  // namespace tavrin::meeting
