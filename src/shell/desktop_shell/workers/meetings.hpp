#pragma once
// The shell's side of the meeting machinery: the channel sizes between the meeting watcher and
// the main thread, and the bridge threads that move worker messages to channels the main thread
// drains, waking the main loop as they go. The body of "tavrin-meetings" is the watcher's own
// (`meeting::watcher::run_thread`).

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "base/channel.hpp"
#include "base/log.hpp"
#include "base/report.hpp"
#include "base/thread.hpp"
#include "desktop_shell/startup/shell.hpp"
#include "meeting/events.hpp"

namespace tavrin::desktop_shell::inline workers {

inline constexpr std::size_t MEETING_EVENTS_CAPACITY = 32;
inline constexpr std::size_t DEVELOPER_REQUESTS_CAPACITY = 8;
inline constexpr std::size_t MEETING_COMMANDS_CAPACITY = 8;
inline constexpr std::size_t CAPSULE_REQUESTS_CAPACITY = 8;

// Starts a detached bridge thread `name` that moves every message of `input` to a new channel of
// `capacity` and wakes the main loop after each; returns the new channel's receiving end. It ends
// when the input's senders or the main side are gone.
template <class T>
base::Result<base::Receiver<T>> spawn_bridge(std::string name, base::Receiver<T> input, std::size_t capacity) {
  auto [output, drained] = base::channel<T>(capacity);
  auto thread = BASE_TRY(base::try_spawn(std::move(name), [input = std::move(input), output = std::move(output)]() mutable {
    while (auto message = input.recv()) {
      if (!output.send(std::move(*message))) return;
      wake_main_loop();
    }
  }));
  thread.detach();
  return std::move(drained);
}

base::Result<base::Receiver<meeting::MeetingEvent>> spawn_meeting_events_bridge(
    base::Receiver<meeting::MeetingEvent> input);

}  // namespace tavrin::desktop_shell::workers
