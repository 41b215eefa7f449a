#pragma once
// Every capture's progress from its start until it is settled as done, cancelled or failed, and
// the snapshot of it that the app publishes to its watchers (the capture capsule): a watcher is
// woken by an empty message on a queue of one and reads the snapshot.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/channel.hpp"
#include "capture_host/report.hpp"

namespace tavrin::capture_host {

namespace engine {
struct Outcome;
}

struct PendingCapture {
  std::filesystem::path bundle;
  std::uint64_t started_ns = 0;
  std::optional<std::pair<CaptureStage, bool>> stopped;  // stage (stopping to writing), cancelled
  bool live = false;
  bool interacted = false;
  bool discarded = false;
  std::uint8_t kind = 0;
};

struct ProgressSnapshot {
  struct Recording {
    std::filesystem::path bundle;
    std::uint64_t started_ns = 0;
    bool live = false;
    bool interacted = false;
    std::uint8_t kind = 0;
    friend bool operator==(const Recording&, const Recording&) = default;
  };
  struct Stopped {
    std::filesystem::path bundle;
    bool cancelled = false;
    CaptureStage stage = CaptureStage::stopping;
    friend bool operator==(const Stopped&, const Stopped&) = default;
  };
  std::optional<LastCapture> last;
  std::optional<Recording> recording;
  std::vector<Stopped> stopped;
  friend bool operator==(const ProgressSnapshot&, const ProgressSnapshot&) = default;
};

struct Wake {};

// Process-wide: the published snapshot and its subscribers.
class ProgressFeed {
 public:
  // Stores `snapshot` when it differs from the published one and wakes every subscriber.
  void publish(ProgressSnapshot snapshot);
  ProgressSnapshot snapshot() const;
  std::uint64_t generation() const;
  // A new subscriber; its queue holds one wake-up at once.
  base::Receiver<Wake> subscribe();

 private:
  mutable std::mutex snapshot_mutex_;
  ProgressSnapshot snapshot_;
  std::uint64_t generation_ = 0;
  std::mutex subscriber_mutex_;
  std::vector<base::Sender<Wake>> subscribers_;
};

std::shared_ptr<ProgressFeed> progress_feed();
// A receiver of wake-ups (one waiting already) and the feed.
std::pair<base::Receiver<Wake>, std::shared_ptr<ProgressFeed>> subscribe_progress();

// Shared by the host, its workers and the capture threads. Callers hold `mutex` for every call.
struct CaptureProgress {
  std::mutex mutex;
  std::optional<LastCapture> last;
  std::vector<PendingCapture> pending;
  std::shared_ptr<ProgressFeed> feed = progress_feed();

  void add(const std::filesystem::path& bundle, std::uint64_t started_ns, std::uint8_t kind);
  PendingCapture* find(const std::filesystem::path& bundle);
  void mark_live(const std::filesystem::path& bundle);
  void settle(const std::filesystem::path& bundle, CaptureStage stage, const engine::Outcome* outcome,
              std::optional<std::string> error);
  void publish();
};

// Locks `progress` and settles the capture.
void settle_locked(CaptureProgress& progress, const std::filesystem::path& bundle, CaptureStage stage,
                   const engine::Outcome* outcome = nullptr, std::optional<std::string> error = std::nullopt);

}  // namespace tavrin::capture_host
