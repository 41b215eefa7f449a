#pragma once
// The live preview of a recording meeting as the rest of the app reaches it without owning it:
// the live-transcript languages of its two tracks, and a snapshot of its live entries within a
// deadline. Previews are found by meeting id in one process-wide list; the preview itself runs
// on its own worker and is only ever spoken to through channels.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/channel.hpp"
#include "base/report.hpp"
#include "meeting/stream/live_languages.hpp"
#include "meeting/transcript.hpp"

namespace tavrin::meeting::stream {

// One request for the live entries; the worker answers none when it has nothing to show.
struct SnapshotRequest {
  std::shared_ptr<base::Sender<std::optional<std::vector<TranscriptEntry>>>> reply;
  std::chrono::steady_clock::time_point deadline;
};

struct SharedLanguages {
  std::mutex mutex;
  LiveLanguages languages;
};

// What a started preview shares with the registry.
struct PreviewLink {
  base::Sender<LiveLanguages> languages_sender;
  base::Sender<SnapshotRequest> requests_sender;
  std::shared_ptr<SharedLanguages> languages;
  std::shared_ptr<std::atomic<bool>> has_text;
  bool in_person = false;
};

void register_preview(std::string meeting_id, PreviewLink link);
// Removes every registration of the meeting.
void unregister_preview(const std::string& meeting_id);
// The languages in force for a recording meeting; none when it is not registered.
std::optional<LiveLanguages> preview_snapshot(const std::string& meeting_id);
// "meeting {id} is not currently recording", or "could not update live transcription: …".
base::Result<void> set_live_languages(const std::string& meeting_id, LiveLanguages languages);
// Whether the meeting's tracks are live; for a meeting not recording, whether the settings
// would make a new recording live.
bool live_transcription_on(const std::string& meeting_id);

struct NotLive {};
struct Unavailable {};
using LiveSnapshot = std::variant<std::vector<TranscriptEntry>, NotLive, Unavailable>;

LiveSnapshot live_transcript_snapshot(const std::string& meeting_id, std::chrono::nanoseconds timeout);

// Registers on construction and unregisters when dropped.
class PreviewRegistration {
 public:
  PreviewRegistration(std::string meeting_id, PreviewLink link);
  ~PreviewRegistration();
  PreviewRegistration(const PreviewRegistration&) = delete;
  PreviewRegistration& operator=(const PreviewRegistration&) = delete;

 private:
  std::string meeting_id_;
};

}  // namespace tavrin::meeting::stream
