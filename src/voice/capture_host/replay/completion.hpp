#pragma once
// The completion of one asynchronous call on the replay stream (start, stop, a filter update, a
// clip export): the call's outcome goes once to the thread that waits for it with its own
// deadline. A second call, or a call after the waiter gave up, sends nothing anyone reads.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/channel.hpp"

namespace tavrin::capture_host::replay {

// The platform's error as the stream reports it.
struct PlatformError {
  std::string description;
  std::string domain;
  long code = 0;
};

// "{description} ({domain} {code})"; "unknown ScreenCaptureKit error" without one.
std::string error_text(const std::optional<PlatformError>& error);

// Success, or the failure's text.
using Outcome = std::optional<std::string>;

struct CompletionSlot {
  std::mutex lock;
  std::optional<base::Sender<Outcome>> sender;
};
using Completion = std::shared_ptr<CompletionSlot>;

// A completion for one call and the end its waiter listens on.
std::pair<Completion, base::Receiver<Outcome>> new_completion();

// The completion block: the first call sends the outcome and lets the sender go.
void send_completion(const Completion& completion, const std::optional<PlatformError>& error);

}  // namespace tavrin::capture_host::replay
