#include "capture_host/feed.hpp"

namespace tavrin::capture_host {

std::expected<CaptureStatus, WaitEnd> CaptureFeed::wait_for_change(std::chrono::nanoseconds timeout) {
  auto first = notices_.recv_timeout(timeout);
  if (!first) {
    return std::unexpected(first.error() == base::RecvTimeoutError::disconnected ? WaitEnd::disconnected
                                                                                 : WaitEnd::timeout);
  }
  while (notices_.try_recv()) {
  }
  std::lock_guard lock(record_->mutex);
  return record_->status;
}

CaptureFeed CaptureEvents::subscribe() {
  auto [sender, receiver] = base::unbounded_channel<Notice>();
  std::lock_guard lock(mutex_);
  followers_.push_back(std::move(sender));
  return CaptureFeed(std::move(receiver), record_);
}

void CaptureEvents::publish(const std::function<void(CaptureStatus&)>& change) {
  {
    std::lock_guard lock(record_->mutex);
    change(record_->status);
  }
  std::lock_guard lock(mutex_);
  std::erase_if(followers_, [](base::Sender<Notice>& s) { return !s.send(Notice{}).has_value(); });
}

}  // namespace tavrin::capture_host
