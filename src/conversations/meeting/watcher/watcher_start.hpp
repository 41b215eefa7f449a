#pragma once
// Starting a recording session for a call the meeting watcher decided to record: a worker thread
// with its own stop flag and message queue, handed to the meetings thread, kept in the watcher's
// one session slot (a session already there is dropped, which closes its queue).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/channel.hpp"

namespace tavrin::meeting::watcher {

// The call the session records.
struct MeetingRequest {
  std::string source;  // the call's application or browser source
  std::string title;
};

// What the watcher tells a running session.
enum class SessionMessage : std::uint8_t { stop, title_changed };

inline constexpr std::size_t kSessionQueue = 16;

// What the meetings thread receives for every session started.
struct NewSession {
  std::jthread worker;
};

struct Session {
  base::Sender<SessionMessage> queue;
  std::string source;
  std::string title;
  MeetingRequest request;
  std::shared_ptr<std::atomic<bool>> stop;
};

// The session's worker: runs until its stop flag is set or its queue closes.
using SessionWorker = std::function<void(base::Receiver<SessionMessage>, MeetingRequest,
                                         std::shared_ptr<std::atomic<bool>>)>;

void start(std::optional<Session>& slot, const MeetingRequest& call, bool automatic,
           base::Sender<NewSession>& meetings, const SessionWorker& worker);

}  // namespace tavrin::meeting::watcher
