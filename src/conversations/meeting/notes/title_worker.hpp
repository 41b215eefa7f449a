#pragma once
// The provisional-title worker: while a meeting records, a background thread "meeting-title"
// looks for a title in the growing transcript and leaves it in a result slot that the meeting
// status step empties.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/report.hpp"

namespace tavrin::meeting::notes {

struct TitleSlot {
  std::mutex mutex;
  std::optional<std::string> title;

  // Takes the title out, leaving the slot empty.
  std::optional<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(title, std::nullopt);
  }
  void put(std::string next) {
    std::lock_guard lock(mutex);
    title = std::move(next);
  }
};

// The title work itself: tries to find titles for `meeting_id`, puts each into the slot, and
// ends once the cancel flag is set.
using TitleJob = std::function<void(const std::string& meeting_id, const std::shared_ptr<std::atomic<bool>>& cancel,
                                    const std::shared_ptr<TitleSlot>& slot)>;

// The notes subsystem's title job. Until the meeting notes are built it finds no title.
void provisional_title_job(const std::string& meeting_id, const std::shared_ptr<std::atomic<bool>>& cancel,
                           const std::shared_ptr<TitleSlot>& slot);

// The meeting run's handles. Dropping them asks the worker to stop.
class TitleWorker {
 public:
  TitleWorker(std::shared_ptr<std::atomic<bool>> cancel, std::shared_ptr<TitleSlot> slot)
      : cancel_(std::move(cancel)), slot_(std::move(slot)) {}
  ~TitleWorker() {
    if (cancel_) cancel_->store(true, std::memory_order_relaxed);
  }
  TitleWorker(TitleWorker&&) noexcept = default;
  TitleWorker& operator=(TitleWorker&&) = delete;

  const std::shared_ptr<TitleSlot>& slot() const { return slot_; }

 private:
  std::shared_ptr<std::atomic<bool>> cancel_;
  std::shared_ptr<TitleSlot> slot_;
};

// Starts a thread with `body`; what the platform does unless a test refuses.
using ThreadStarter = std::function<base::Result<std::jthread>(std::function<void()> body)>;
base::Result<std::jthread> start_title_thread(std::function<void()> body);

// Starts the detached worker; never fails (a thread that cannot start is only logged, and the
// slot then stays empty).
TitleWorker spawn_title_worker(std::string meeting_id, TitleJob job = provisional_title_job,
                               const ThreadStarter& start = start_title_thread);

}  // namespace tavrin::meeting::notes
