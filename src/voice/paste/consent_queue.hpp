#pragma once
// The texts that wait while the desktop asks the user's consent to the keyboard that pastes
// outside X (the remote desktop portal's dialog may stay open for minutes). The consent is asked
// on a thread of its own, so that the paste thread goes on and the next dictation is not held
// behind the dialog; each text waits here in order and is pasted once the consent comes, or left
// on the clipboard with the keyboard's failure when the user refuses.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/report.hpp"

namespace tavrin::paste {

// The desktop's answer as a paste finds it.
enum class ConsentAnswer : std::uint8_t { granted, refused, pending };

class ConsentQueue {
 public:
  struct Seams {
    // Asks the desktop and waits for its answer: none when it granted the keyboard, else why not.
    std::function<std::optional<std::string>()> ask;
    // Pastes a text that waited (the consent came): the clipboard and the chord.
    std::function<base::Result<void>(std::string_view text)> paste;
    // Leaves a text that waited on the clipboard for the user (no consent).
    std::function<base::Result<void>(std::string_view text)> leave;
  };
  // Told on the queue's thread, once per queued text in order: pasted, or why not.
  using Answered = std::function<void(const std::string& text, const base::Result<void>& pasted)>;

  explicit ConsentQueue(Seams seams);
  // Waits for the thread, which waits for an ask in progress.
  ~ConsentQueue();
  ConsentQueue(const ConsentQueue&) = delete;
  ConsentQueue& operator=(const ConsentQueue&) = delete;

  // The answer; the first call asks (on the queue's thread), and each waits at most `wait` for it.
  ConsentAnswer await(std::chrono::milliseconds wait);
  // Queues `text` to be pasted once the answer comes (at once when it has come); `answered`
  // hears how it went.
  void queue(std::string text, Answered answered);
  // How many texts wait.
  std::size_t waiting() const;
  // Why the desktop gave no keyboard, once it answered so; empty otherwise.
  std::string refusal() const;

 private:
  struct Waiting {
    std::string text;
    Answered answered;
  };
  void run(std::stop_token stop);

  Seams seams_;
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  bool asked_ = false;
  std::optional<ConsentAnswer> answer_;
  std::optional<std::string> failure_;
  std::deque<Waiting> waiting_;
  std::jthread thread_;
};

}  // namespace tavrin::paste
