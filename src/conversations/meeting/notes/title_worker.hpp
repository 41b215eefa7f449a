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

#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

#include "app_settings/meeting_settings.hpp"
#include "base/report.hpp"
#include "meeting/generator.hpp"
#include "meeting/notes/writer_calls.hpp"
#include "meeting/transcript.hpp"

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

// The title worker's limits, scaled down by tests.
struct TitleTiming {
  std::chrono::milliseconds poll{10'000};
  std::chrono::milliseconds slice{250};
  std::chrono::milliseconds call_limit{30'000};
};
// What the worker reads from the app, replaceable for tests.
struct TitleEnv {
  std::function<base::Result<std::vector<TranscriptEntry>>(std::string_view meeting_id)> lines;
  std::function<app_settings::MeetingSummaries()> summaries;
  generator::Writers writers = generator::app_writers();
  std::function<std::uint64_t()> context;
  QuietWatch quiet = app_quiet_watch();
  TitleTiming timing;
};
TitleEnv app_title_env();

inline constexpr std::string_view kTitleInstructions =
    "You name meetings from the first part of their transcript. Each line starts with a timestamp and a speaker "
    "label: You is the person who recorded the meeting, and Them is one or more other participants. Write one short, "
    "specific title naming the main topic. Use only what the transcript says.";

// The excerpt budget for a writer context of `context` tokens.
std::size_t title_budget(std::uint64_t context);

// The worker's body: up to two titles from the growing transcript, each put into the slot.
void provisional_titles(const std::string& meeting_id, const std::shared_ptr<std::atomic<bool>>& cancel,
                        const std::shared_ptr<TitleSlot>& slot);
void provisional_titles(const std::string& meeting_id, const std::atomic<bool>& cancel, TitleSlot& slot,
                        const TitleEnv& env);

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
TitleWorker spawn_title_worker(std::string meeting_id, TitleJob job = TitleJob(static_cast<void (*)(const std::string&, const std::shared_ptr<std::atomic<bool>>&, const std::shared_ptr<TitleSlot>&)>(&provisional_titles)),
                               const ThreadStarter& start = start_title_thread);

}  // namespace tavrin::meeting::notes
