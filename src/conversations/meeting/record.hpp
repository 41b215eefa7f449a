#pragma once
// The start of a meeting recording: the checks that a recording can start, the meeting folder
// and its lock, the first manifest, then the recording loop; a failure of the loop is written
// into the manifest. And the capture part of that loop: the track writer on its own thread fed
// by the capture sources, stopped by the stop flag or a disk that is almost full.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "base/fd.hpp"
#include "base/report.hpp"
#include "meeting/capture/capture.hpp"
#include "meeting/manifest.hpp"
#include "meeting/storage.hpp"
#include "meeting/tracks.hpp"

namespace tavrin::meeting {

struct StartRequest {
  std::optional<std::string> title;  // a blank title counts as none
  std::optional<TitleSource> title_source;
  std::optional<std::string> app;
  // The canonical id of the call application whose input device the microphone track follows.
  std::optional<std::string> call_app;
  std::optional<std::string> device;  // handed on to the recording loop
  std::optional<MeetingCalendar> calendar;
  bool in_person = false;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
};

// What the start hands over to the recording loop.
struct RecordingSetup {
  MeetingManifest manifest;
  std::filesystem::path folder;
  std::filesystem::path meetings;
  std::string language;
  const StartRequest* request = nullptr;
  // The steady clock's instant of `manifest.created_at_ms`: the origin of the tracks' arrival
  // times, as the manifest's duration runs from it.
  std::chrono::steady_clock::time_point created = std::chrono::steady_clock::now();
};

// What the start asks of the rest of the app; `app_environment` gives the app's own, tests
// script theirs.
struct RecordingEnvironment {
  std::function<base::Result<std::filesystem::path>()> meetings = &meetings_dir;
  std::function<std::string()> language;
  std::function<base::Result<void>(const std::string&)> check_language;
  std::function<bool()> signed_in;
  std::function<base::Report()> not_signed_in;
  // Asked for calls only.
  std::function<base::Result<void>()> capture_permission;
  storage::SpaceProbe free_space = &storage::available_bytes;
  std::function<std::uint64_t()> now_ms;
  std::uint32_t pid = 0;
  std::function<bool()> live_chapters;
  // Whether neither track is transcribed live (the system track never is in person).
  std::function<bool(bool in_person)> live_off;
  std::function<base::Result<MeetingManifest>(RecordingSetup&)> run;
};
RecordingEnvironment app_environment();

// The first manifest of a new meeting.
MeetingManifest first_manifest(const StartRequest& request, std::string id, std::uint64_t created_at_ms,
                               bool live_chapters, bool live_off);

// Runs until the recording loop returns; the lock is held until then.
base::Result<MeetingManifest> record_meeting(const StartRequest& request, const RecordingEnvironment& env);

// A capture source: sends its chunks until it is told to stop or has nothing more; its sender
// goes when it returns.
using CaptureSource = std::function<base::Result<void>(base::Sender<AudioChunk>, const std::atomic<bool>& stop)>;

struct CaptureSetup {
  CaptureSource system;  // none for an in-person meeting
  CaptureSource microphone;
  const base::Clock* clock = &base::steady_clock();
  storage::SpaceProbe free_space = &storage::available_bytes;
  ChunkFeed feed;
  // Called once the manifest says "recording" and every thread runs.
  std::function<void()> started;
  // Called on every turn of the recording loop, on the thread that owns the manifest.
  std::function<void(MeetingManifest&)> on_turn;
  // Why each track's source cannot be opened, as its capture thread finds it; the manifest says
  // so while it holds, and at the end for a track that recorded nothing.
  std::shared_ptr<capture::MissingTrack> system_missing = std::make_shared<capture::MissingTrack>();
  std::shared_ptr<capture::MissingTrack> microphone_missing = std::make_shared<capture::MissingTrack>();
  // Starts the writer's and the sources' threads (a test makes one fail).
  std::function<base::Result<std::jthread>(std::string name, std::function<void()> body)> spawn;
};

// Records the tracks: "recording" in the manifest, the sources and the writer on threads of
// their own, the disk watch on every turn; then both track records and the end in the manifest
// (the status stays "recording": what follows is the caller's to say). A writer that fails or
// throws fails the recording ("meeting audio writer panicked"); so does a thread that cannot
// start, after what did start is stopped.
base::Result<MeetingManifest> run_capture(RecordingSetup& setup, CaptureSetup capture,
                                          const std::atomic<bool>& stop);

// Appends the trimmed `name` unless it is empty or already there (exact comparison).
void add_unique_name(std::vector<std::string>& names, const std::optional<std::string>& name);

// The chapters found while a meeting runs, shared by the live chapter worker and the recording.
struct LiveChapterState {
  std::vector<Chapter> chapters;
  std::vector<std::string> recent_names;  // the current chapter's latest names, at most 3, oldest first
  std::optional<Chapter> pending;         // a proposed next chapter waiting for confirmation
  std::uint64_t covered_ms = 0;           // transcript already judged
  bool changed = false;                   // a chapter was added since the recording last recorded them
  // Starts `chapter`: appended, the recent names become its title alone, the pending one goes.
  void push_chapter(Chapter chapter);
  void add_recent_name(std::string name);
};

// Meeting recordings in progress in this process (playback waits while it is above 0).
inline std::atomic<int> RECORDINGS_IN_PROGRESS{0};
int recordings_in_progress();

}  // namespace tavrin::meeting
