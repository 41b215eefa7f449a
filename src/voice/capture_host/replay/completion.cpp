#include "capture_host/replay/completion.hpp"

namespace tavrin::capture_host::replay {

std::string error_text(const std::optional<PlatformError>& error) {
  if (!error) return "unknown ScreenCaptureKit error";
  return error->description + " (" + error->domain + " " + std::to_string(error->code) + ")";
}

std::pair<Completion, base::Receiver<Outcome>> new_completion() {
  auto [sender, receiver] = base::channel<Outcome>(1);
  auto slot = std::make_shared<CompletionSlot>();
  slot->sender = std::move(sender);
  return {std::move(slot), std::move(receiver)};
}

void send_completion(const Completion& completion, const std::optional<PlatformError>& error) {
  if (!completion) return;
  std::lock_guard guard(completion->lock);
  auto sender = std::exchange(completion->sender, std::nullopt);
  if (!sender) return;  // called a second time
  // A waiter that gave up has dropped its end: the outcome goes nowhere.
  (void)sender->try_send(error ? Outcome(error_text(error)) : Outcome());
}

}  // namespace tavrin::capture_host::replay
