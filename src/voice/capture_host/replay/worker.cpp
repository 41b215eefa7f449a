#include "capture_host/replay/worker.hpp"

#include <algorithm>

#include "capture_host/replay/x11_clip_stream.hpp"

#include "app_settings/apply.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "capture_host/capture_host.hpp"
#include "capture_host/screen_access.hpp"
#include "labs/labs.hpp"
#include "platform/replay.hpp"
#include "platform/x11_display_watch.hpp"

namespace tavrin::capture_host::replay {
namespace {

constexpr const char* kTarget = "tavrin::capture_host::replay";
constexpr auto kFirstBackoff = std::chrono::milliseconds(500);
constexpr auto kLongestBackoff = std::chrono::milliseconds(5000);
constexpr auto kAccessCheck = std::chrono::seconds(5);
constexpr auto kReopenPause = std::chrono::milliseconds(300);
constexpr auto kIdleWait = std::chrono::seconds(2);

}  // namespace

ReplayExclusions ReplayExclusions::current() {
  return {own_window_slots(), app_settings::show_overlays_in_recordings()};
}

UpdateExclusions update_of(const ReplayExclusions& exclusions) {
  UpdateExclusions update;
  for (const auto& slot : exclusions.slots)
    if (slot) update.window_ids.push_back(*slot);
  update.exclude_overlays = !exclusions.show_overlays;
  return update;
}

StreamLoop::StreamLoop(StreamPlatform platform) : platform_(std::move(platform)) {
  if (platform_.watch_displays) unwatch_ = platform_.watch_displays(displays_.first);
  exclusions_ = update_of(platform_.exclusions ? platform_.exclusions() : ReplayExclusions{});
  retry_at_ = platform_.clock->now();
}

StreamLoop::~StreamLoop() {
  if (stream_) stream_->close();
  if (unwatch_) unwatch_();
}

std::expected<void, Error> StreamLoop::open_stream(bool quietly) {
  auto opened = platform_.open(exclusions_.window_ids, exclusions_.exclude_overlays, events_.first);
  if (!opened) return std::unexpected(opened.error());
  stream_ = std::move(*opened);
  opened_at_ = platform_.clock->now();
  if (!quietly) {
    const ClipGeometry g = stream_->geometry();
    BASE_INFO(kTarget, "SCClipBufferingOutput rolling 15 s buffer active", {"display_id", g.display_id},
              {"width", g.pixel_width}, {"height", g.pixel_height}, {"fps", 15});
  }
  return {};
}

void StreamLoop::reopen_soon() {
  if (stream_) stream_->close();
  stream_.reset();
  retry_at_ = platform_.clock->now() + kReopenPause;
}

base::Clock::time_point StreamLoop::pass() {
  const auto now = platform_.clock->now();
  if (!stream_ && now >= retry_at_ && !ended_by_desktop_) {
    if (!platform_.screen_granted()) {
      retry_at_ = now + kAccessCheck;
    } else if (auto opened = open_stream(false); !opened) {
      BASE_WARN(kTarget, "could not open SCClipBufferingOutput stream; will retry", {"error", opened.error().message()},
                {"retry_ms", static_cast<std::uint64_t>(backoff_.count())});
      retry_at_ = now + backoff_;
      backoff_ = std::min(backoff_ * 2, std::chrono::milliseconds(kLongestBackoff));
    } else {
      backoff_ = kFirstBackoff;
    }
  }
  bool reopen = false;
  while (auto event = events_.second.try_recv()) {
    switch (event->kind) {
      case DelegateEvent::Kind::buffering_started:
        BASE_INFO(kTarget, "SCClipBufferingOutput delegate confirmed buffering started");
        break;
      case DelegateEvent::Kind::buffering_failed:
        BASE_WARN(kTarget, "SCClipBufferingOutput failed; reopening", {"error", event->error});
        reopen = true;
        break;
      case DelegateEvent::Kind::buffering_stopped: BASE_DEBUG(kTarget, "SCClipBufferingOutput stopped"); break;
      case DelegateEvent::Kind::stream_stopped:
        if (event->by_desktop) {
          // What the ring holds stays unreplayed rather than a replay going on black or asking the
          // user again unbidden.
          BASE_WARN(kTarget, "the desktop ended the replay's screen cast; the replay stays off until it is switched on again",
                    {"error", event->error});
          if (stream_) stream_->close();
          stream_.reset();
          ended_by_desktop_ = event->error;
          break;
        }
        BASE_WARN(kTarget, "replay SCStream stopped; reopening", {"error", event->error});
        reopen = true;
        break;
    }
  }
  while (displays_.second.try_recv()) {
    BASE_INFO(kTarget, "display configuration changed; refreshing replay SCStream");
    reopen = true;
  }
  if (reopen) {
    reopen_soon();
    return platform_.clock->now();
  }
  return stream_ || ended_by_desktop_ ? platform_.clock->now() + kIdleWait : retry_at_;
}

bool StreamLoop::handle(ReplayRequest request) {
  if (std::holds_alternative<Stop>(request)) return false;
  if (auto* update = std::get_if<UpdateExclusions>(&request)) {
    exclusions_ = std::move(*update);
    if (!stream_) return true;
    if (auto applied = stream_->update(exclusions_.window_ids, exclusions_.exclude_overlays); !applied) {
      BASE_DEBUG(kTarget, "could not update replay exclusions in place; reopening", {"error", applied.error().message()});
      stream_->close();
      stream_.reset();
      retry_at_ = platform_.clock->now();
    }
    return true;
  }
  auto& order = std::get<Export>(request);
  if (ended_by_desktop_) {
    (void)order.reply.try_send(std::unexpected(
        Error(ErrorKind::replay, "the desktop ended the replay's screen cast; switch the replay off and on to share the screen again")));
    return true;
  }
  if (!stream_) {
    if (!platform_.screen_granted()) {
      (void)order.reply.try_send(std::unexpected(Error(ErrorKind::replay, "Screen Recording is off for Tavrin")));
      return true;
    }
    if (auto opened = open_stream(true); !opened) {
      (void)order.reply.try_send(std::unexpected(opened.error()));
      return true;
    }
  }
  auto [done_tx, done_rx] = base::channel<ExportDone>(1);
  stream_->export_clip(order.path, order.seconds, std::move(done_tx));
  ExportStarted started;
  started.completion = std::make_shared<base::Receiver<ExportDone>>(std::move(done_rx));
  started.buffered = std::chrono::duration_cast<std::chrono::nanoseconds>(platform_.clock->now() - opened_at_);
  started.geometry = stream_->geometry();
  (void)order.reply.try_send(std::move(started));
  return true;
}

ReplayWorker::ReplayWorker(base::Sender<ReplayRequest> requests, std::jthread thread,
                           std::shared_ptr<std::atomic<bool>> done)
    : requests_(std::move(requests)), thread_(std::move(thread)), done_(std::move(done)) {}

ReplayWorker::~ReplayWorker() {
  // Dropped without a stop: the closed queue ends the loop by itself.
  requests_.reset();
  if (thread_.joinable()) thread_.detach();
}

std::expected<ReplayWorker, Error> ReplayWorker::spawn(StreamPlatform platform) {
  auto [tx, rx] = base::channel<ReplayRequest>(8);
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto thread = base::try_spawn("capture-replay", [rx = std::move(rx), platform = std::move(platform), done]() mutable {
    const base::Clock& clock = *platform.clock;
    StreamLoop loop(std::move(platform));
    while (true) {
      const auto until = loop.pass();
      if (until <= clock.now()) continue;
      auto request = rx.recv_until(until, clock);
      if (!request) {
        if (request.error() == base::RecvTimeoutError::disconnected) break;
        continue;
      }
      if (!loop.handle(std::move(*request))) break;
    }
    done->store(true);
  });
  if (!thread) {
    return std::unexpected(Error(ErrorKind::replay, "could not spawn capture-replay thread: " + thread.error().alternate()));
  }
  return ReplayWorker(std::move(tx), std::move(*thread), std::move(done));
}

void ReplayWorker::offer(UpdateExclusions update) {
  if (requests_) (void)requests_->try_send(ReplayRequest{std::move(update)});
}

ExportReply ReplayWorker::request_export(const std::filesystem::path& path, double seconds,
                                         std::chrono::milliseconds wait) {
  if (!requests_) return std::unexpected(Error(ErrorKind::replay, "Annotate replay worker is not running"));
  auto [reply_tx, reply_rx] = base::channel<ExportReply>(1);
  if (!requests_->send(ReplayRequest{Export{std::move(reply_tx), path, seconds}}))
    return std::unexpected(Error(ErrorKind::replay, "Annotate replay worker stopped"));
  auto reply = reply_rx.recv_timeout(wait);
  if (!reply) return std::unexpected(Error(ErrorKind::replay, "timed out waiting for Annotate replay buffer"));
  return std::move(*reply);
}

void ReplayWorker::stop() {
  if (requests_) {
    (void)requests_->send(ReplayRequest{Stop{}});
    requests_.reset();
  }
  if (!thread_.joinable()) return;
  Worker worker{std::move(thread_), done_};
  join_within(worker, std::chrono::steady_clock::now() + std::chrono::seconds(2), "capture-replay");
}

ReplayState::Wants ReplayState::process_wants() {
  Wants wants;
  wants.supported = [] { return platform::replay::clip_buffering_supported(); };
  wants.labs_on = [] { return labs::annotate_replay_enabled(); };
  wants.capture_on = [] { return app_settings::capture_enabled(); };
  // The X11 desktop's ring of the display, reopened when RandR reports a change of screens.
  wants.platform = [] {
    StreamPlatform platform;
    platform.open = [](const std::vector<std::uint32_t>& window_ids, bool exclude_overlays,
                       base::Sender<DelegateEvent> events) {
      return open_x11_clip_stream(window_ids, exclude_overlays, std::move(events));
    };
    platform.screen_granted = [] { return screen_access::status() == screen_access::ScreenAccess::Granted; };
    platform.watch_displays = [](base::Sender<std::monostate> changes) -> std::function<void()> {
      auto watch = platform::x11::watch_display_changes([changes]() mutable { (void)changes.try_send(std::monostate{}); });
      if (!watch) {
        BASE_WARN(kTarget, "could not watch display changes for the replay buffer", {"error", watch.error().message()});
        return {};
      }
      return [held = std::shared_ptr<platform::x11::DisplayWatch>(std::move(*watch))]() mutable { held.reset(); };
    };
    return platform;
  };
  wants.watch_input = watch_desktop_input_for_replay;
  return wants;
}

std::expected<void, Error> ReplayState::ensure_worker(const Wants& wants) {
  if (worker) return {};
  auto spawned = ReplayWorker::spawn(wants.platform());
  if (!spawned) return std::unexpected(spawned.error());
  worker.emplace(std::move(*spawned));
  if (wants.watch_input && !input.log) input = wants.watch_input();
  return {};
}

void ReplayState::sync(const Wants& wants) {
  const bool wanted = wants.supported() && wants.labs_on() && wants.capture_on();
  if (!wanted) {
    if (!worker) return;
    if (wants.discard_narration) wants.discard_narration();
    stop();
    BASE_INFO(kTarget, "Annotate 15 s replay buffer stopped");
    return;
  }
  auto platform = wants.platform();
  const ReplayExclusions now = platform.exclusions ? platform.exclusions() : ReplayExclusions{};
  if (!worker) {
    auto spawned = ReplayWorker::spawn(std::move(platform));
    if (!spawned) {
      BASE_WARN(kTarget, "could not start Annotate replay worker", {"error", spawned.error().message()});
      return;
    }
    last_sent = now;
    worker.emplace(std::move(*spawned));
    if (wants.watch_input && !input.log) input = wants.watch_input();
    BASE_INFO(kTarget, "Annotate 15 s replay buffer enabled");
    return;
  }
  if (last_sent && *last_sent == now) return;
  last_sent = now;
  worker->offer(update_of(now));
}

void ReplayState::stop() {
  last_sent.reset();
  if (input.stop) std::exchange(input.stop, nullptr)();
  input.log.reset();
  if (!worker) return;
  auto taken = std::move(*worker);
  worker.reset();
  taken.stop();
}

}  // namespace tavrin::capture_host::replay
