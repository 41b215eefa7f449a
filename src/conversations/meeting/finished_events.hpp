#pragma once
// The one subscriber slot of the meeting-finished events: the local API's stream fills it, the
// meeting side publishes into it.

#include <mutex>
#include <optional>
#include <string>

#include "base/channel.hpp"

namespace tavrin::meeting::finished_events {

inline constexpr std::size_t SUBSCRIBER_CAPACITY = 16;

struct Slot {
  std::mutex mutex;
  std::optional<base::Sender<std::string>> sender;
};
Slot& subscriber();

// Offers the finished meeting's id to the subscriber without waiting, while the Labs gate is on.
void publish(const std::string& meeting_id);

}  // namespace tavrin::meeting::finished_events
