#pragma once
// The live preview of one recording meeting: a worker thread ("meeting-streaming") that takes
// every captured chunk of both tracks from the track writer, gates each track by speech,
// streams the speech to the cloud and keeps "transcript.rolling.ndjson" and its error file up to
// date. The track writer never waits for it: when the worker falls behind, audio is dropped.
// Track 0 is the system audio, track 1 the microphone.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "base/channel.hpp"
#include "base/clock.hpp"
#include "meeting/stream/registry.hpp"
#include "meeting/stream/track.hpp"
#include "meeting/tracks.hpp"

namespace tavrin::meeting::stream {

struct AudioMessage {
  AudioChunk chunk;
};
using PreviewMessage = std::variant<AudioMessage, SnapshotRequest>;

// The track writer's end: never waits.
class PreviewFeed {
 public:
  PreviewFeed(base::Sender<PreviewMessage> sender, base::Receiver<SnapshotRequest> requests)
      : sender_(std::move(sender)), requests_(std::move(requests)) {}
  void push(const AudioChunk& chunk);
  // Moves waiting snapshot requests behind the audio handed over so far.
  void forward_requests();

 private:
  base::Sender<PreviewMessage> sender_;
  base::Receiver<SnapshotRequest> requests_;
  bool warned_ = false;
};

struct PreviewSummary {
  std::uint64_t covered_ms = 0;
  std::uint64_t bytes_sent = 0;
  std::uint32_t requests = 0;
  std::uint32_t failed = 0;
};

// What the worker is built with besides the folder; a test gives its own sessions and clock.
struct PreviewOptions {
  Opener opener;  // none: the cloud's live transcription
  std::function<std::unique_ptr<vad::Detector>()> detector = &vad::shared_detector;
  const base::Clock* clock = &base::steady_clock();
  std::optional<std::string> your_name;  // the user's name on microphone entries (not in person)
  const std::atomic<bool>* exiting = nullptr;  // none: the app's quitting flag
};

struct PreviewHandle {
  std::jthread worker;  // first: joined after the feed and the channel ends are gone
  std::shared_ptr<PreviewFeed> feed;  // the track writer takes it
  PreviewLink link;
  std::shared_ptr<std::optional<PreviewSummary>> summary;

  // The writer's chunk hook over the feed; it does nothing once the handle let go of the feed.
  ChunkFeed chunk_feed();
};

PreviewHandle start_preview(const std::filesystem::path& folder, LiveLanguages languages, bool in_person,
                            PreviewOptions options = {});
// Lets go of the handle's channel ends and waits for the worker; none when it failed. The feed
// must have been dropped by its owner (the track writer ends) for the worker to finish.
std::optional<PreviewSummary> stop_preview(PreviewHandle handle);

// The meeting a stream's log lines name: its folder's last component, read leniently as UTF-8
// (empty for a bare root). The stream thread logs inside the span "meeting" with this as `id`
// and "stream" as `pass`.
std::string stream_log_id(const std::filesystem::path& folder);

}  // namespace tavrin::meeting::stream
