#include "meeting/notes/title_worker.hpp"

#include "base/log.hpp"
#include "base/thread.hpp"
#include "parakeet/background_qos.hpp"

namespace tavrin::meeting::notes {

void provisional_title_job(const std::string&, const std::shared_ptr<std::atomic<bool>>&,
                           const std::shared_ptr<TitleSlot>&) {}

base::Result<std::jthread> start_title_thread(std::function<void()> body) {
  return base::try_spawn("meeting-title", std::move(body));
}

TitleWorker spawn_title_worker(std::string meeting_id, TitleJob job, const ThreadStarter& start) {
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto slot = std::make_shared<TitleSlot>();
  auto thread = start([meeting_id = std::move(meeting_id), job = std::move(job), cancel, slot] {
    parakeet::lower_background_qos();
    job(meeting_id, cancel, slot);
  });
  if (thread) {
    thread->detach();
  } else {
    BASE_WARN("tavrin::meeting::notes", "could not start provisional meeting titles",
              {"error", thread.error().alternate()});
  }
  return TitleWorker(std::move(cancel), std::move(slot));
}

}  // namespace tavrin::meeting::notes
