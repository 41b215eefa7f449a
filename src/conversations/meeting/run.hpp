#pragma once
// The body of one meeting recording on the recording thread: the capture threads of both
// tracks and the writer until a stop, the end of capture or a full disk; then the finish: the
// final transcript, or "final.pending" when the app quits first, or the meeting's failure.

#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "base/report.hpp"
#include "meeting/capture/capture.hpp"
#include "meeting/chapters/live_chapters.hpp"
#include "meeting/preview.hpp"
#include "meeting/publish.hpp"
#include "meeting/record.hpp"
#include "meeting/stream/live_preview.hpp"
#include "vision/live.hpp"

namespace tavrin::meeting {

// What the run uses of the rest of the app; `app_run_hooks` gives the app's own.
struct RunHooks {
  // Opens each track's source, each time its capture thread (re)opens it.
  std::function<base::Result<capture::SourcePtr>(const capture::CaptureOutput&)> open_system;
  std::function<base::Result<capture::SourcePtr>(const std::optional<std::string>& call_app)> open_microphone;
  const std::atomic<bool>* quitting = nullptr;
  std::function<base::Result<void>(const std::filesystem::path&, MeetingManifest&, const std::string&,
                                    const PreviewResult&)>
      publish = &publish_transcript_markdown;
  const base::Clock* clock = &base::steady_clock();
  storage::SpaceProbe free_space = &storage::available_bytes;
  std::function<base::Result<std::jthread>(std::string name, std::function<void()> body)> spawn;  // default: try_spawn
  capture::Pause pause = &capture::pause_in_steps;
  // Told once every capture thread runs and the manifest says "recording"; none: nobody.
  std::function<void(const MeetingManifest&)> recording;
  // The live preview's sessions and detector (the cloud's and the shared model by default).
  stream::PreviewOptions preview;
  // Told when capture has ended and the final transcript is being made; none: nobody.
  std::function<void()> transcribing;
  // Whether the live chapter pass runs for this recording (the Labs switch and a ready notes
  // writer by default), and where it reads and asks.
  // Starts the provisional-title worker of a recording; none in runs that want no titles.
  std::function<notes::TitleWorker(const std::string& meeting_id)> start_titles;
  std::function<bool()> live_chapters;
  // The live chapter worker's services for a meeting; none in runs without live chapters.
  std::function<chapters::LiveChapterEnv(const std::string& meeting_id)> live_chapter_env;
  // The meeting's listeners (new chapters and display titles); none: nobody listens.
  std::optional<preview::Listener> listener;
  // The live vision of the recording: started once capture runs (in person, the call's app and
  // source, the instant the tracks count from, the meeting's stop flag, which ends it too) and
  // finished, its observations sealed, as soon as capture ends, before anything is published;
  // none: no live vision.
  std::function<std::optional<vision::live::LiveWatcher>(bool in_person, const std::optional<std::string>& app,
                                                         const std::optional<std::string>& source,
                                                         std::chrono::steady_clock::time_point start,
                                                         std::shared_ptr<std::atomic<bool>> stop)>
      start_vision;
  // Gives why the watcher observed nothing when its models were the reason.
  std::function<std::optional<vision::live::Unused>(vision::live::LiveWatcher, const std::filesystem::path& folder,
                                                    const std::string& meeting_id)>
      finish_vision;
};
RunHooks app_run_hooks();

base::Result<MeetingManifest> run_recording(RecordingSetup& setup, const RunHooks& hooks);
// The live counters of the preview's final state (none when its worker failed): its requests and
// the milliseconds of audio it sent.
PreviewResult preview_result(const std::optional<stream::PreviewSummary>& summary);

}  // namespace tavrin::meeting
