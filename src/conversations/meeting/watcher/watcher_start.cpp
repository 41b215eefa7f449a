#include "meeting/watcher/watcher_start.hpp"

#include "base/log.hpp"
#include "base/thread.hpp"

namespace tavrin::meeting::watcher {

void start(std::optional<Session>& slot, const MeetingRequest& call, bool automatic,
           base::Sender<NewSession>& meetings, const SessionWorker& worker) {
  if (automatic) {
    BASE_INFO("tavrin::meeting::watcher", "meeting recording started automatically", {"source", call.source},
              {"title", call.title});
  }
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto [tx, rx] = base::channel<SessionMessage>(kSessionQueue);
  MeetingRequest request = call;
  std::jthread thread = base::spawn("tavrin-meeting-session",
                                    [worker, rx = std::move(rx), request, stop]() mutable {
                                      worker(std::move(rx), std::move(request), stop);
                                    });
  // The meetings thread owns the worker from here on; when it has gone the worker is joined
  // with the message.
  (void)meetings.send(NewSession{std::move(thread)});
  slot.emplace(Session{std::move(tx), call.source, call.title, call, std::move(stop)});
}

}  // namespace tavrin::meeting::watcher
