#include "paste/consent_queue.hpp"

#include <utility>

#include "base/log.hpp"
#include "base/thread.hpp"

namespace tavrin::paste {

ConsentQueue::ConsentQueue(Seams seams) : seams_(std::move(seams)) {}

ConsentQueue::~ConsentQueue() {
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
}

ConsentAnswer ConsentQueue::await(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  if (!asked_) {
    asked_ = true;
    thread_ = base::spawn("paste-consent", [this](std::stop_token stop) { run(std::move(stop)); });
  }
  changed_.wait_for(lock, wait, [&] { return answer_.has_value(); });
  return answer_.value_or(ConsentAnswer::pending);
}

void ConsentQueue::queue(std::string text, Answered answered) {
  {
    std::lock_guard lock(mutex_);
    waiting_.push_back({std::move(text), std::move(answered)});
  }
  changed_.notify_all();
}

std::size_t ConsentQueue::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

std::string ConsentQueue::refusal() const {
  std::lock_guard lock(mutex_);
  return failure_.value_or("");
}

void ConsentQueue::run(std::stop_token stop) {
  auto failure = seams_.ask ? seams_.ask() : std::optional<std::string>("there is no keyboard to ask for");
  {
    std::lock_guard lock(mutex_);
    answer_ = failure ? ConsentAnswer::refused : ConsentAnswer::granted;
    failure_ = std::move(failure);
  }
  changed_.notify_all();
  BASE_INFO("tavrin::paste", "the desktop answered the keyboard's consent", {"granted", !failure_},
            {"waiting", waiting()});
  // The texts that waited go out in order; one queued after the answer goes out as it comes.
  while (true) {
    Waiting next;
    {
      std::unique_lock lock(mutex_);
      if (!changed_.wait(lock, stop, [&] { return !waiting_.empty(); })) return;
      next = std::move(waiting_.front());
      waiting_.pop_front();
    }
    base::Result<void> pasted{};
    if (!failure_) {
      pasted = seams_.paste ? seams_.paste(next.text) : base::Result<void>{};
    } else {
      if (auto left = seams_.leave ? seams_.leave(next.text) : base::Result<void>{}; !left)
        BASE_WARN("tavrin::paste", "could not leave the dictation on the clipboard", {"error", left.error().alternate()});
      pasted = std::unexpected(base::Report(*failure_).context("could not create keyboard event"));
    }
    if (next.answered) next.answered(next.text, pasted);
  }
}

}  // namespace tavrin::paste
