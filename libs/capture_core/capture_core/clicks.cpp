#include "capture_core/clicks.hpp"

#include <optional>

#include <base/thread.hpp>
#include <platform/x11_tap.hpp>

namespace capture_core::clicks {
namespace {

constexpr std::chrono::milliseconds kTurn{50};

void each_collector(const input::InputLog& log, const std::function<void(cursor::CursorCollector&)>& change) {
  for (const auto& shared : log.collectors()) {
    std::lock_guard lock(shared->mutex);
    change(shared->collector);
  }
}

std::optional<cursor::Button> button_of(std::uint32_t x_button) {
  switch (x_button) {
    case 1: return cursor::Button::Left;
    case 2: return cursor::Button::Middle;
    case 3: return cursor::Button::Right;
    default: return std::nullopt;  // the wheel and side buttons
  }
}

class X11Tap final : public ClickTap {
 public:
  explicit X11Tap(std::unique_ptr<platform::x11::ButtonListener> listener) : listener_(std::move(listener)) {}
  void run_for(std::chrono::milliseconds turn, const std::function<void(const TapEvent&)>& on_event) override {
    (void)listener_->poll(turn, [&](const platform::x11::RawButton& raw) {
      on_event(TapButton{raw.button, raw.down, raw.x, raw.y, modifiers_of_flags(raw.modifier_flags), HostTime::now()});
    });
  }
  // The X server never disables a listener.
  bool reenable() override { return true; }

 private:
  std::unique_ptr<platform::x11::ButtonListener> listener_;
};

}  // namespace

input::Modifiers modifiers_of_flags(std::uint64_t flags) {
  return {(flags & 0x100000) != 0, (flags & 0x40000) != 0, (flags & 0x80000) != 0, (flags & 0x20000) != 0};
}

base::Result<std::unique_ptr<ClickTap>> NativeClickTapFactory::install() {
  auto listener = BASE_TRY(platform::x11::ButtonListener::open());
  return std::unique_ptr<ClickTap>(std::make_unique<X11Tap>(std::move(listener)));
}

void ClickTapFactory::run(const std::shared_ptr<input::InputLog>& log, base::Receiver<StopMessage> stop,
                          base::Sender<bool> ready) {
  auto tap = install();
  if (!tap) {
    (void)ready.try_send(false);
    return;
  }
  // A starter that gave up has closed the channel: the tap goes again at once.
  if (!ready.try_send(true)) return;
  std::atomic<bool> wants_reenable{false};
  auto on_event = [&](const TapEvent& event) {
    if (const auto* disabled = std::get_if<TapDisabled>(&event)) {
      wants_reenable.store(true);
      each_collector(*log, [&](cursor::CursorCollector& c) { c.note_tap_disabled(disabled->by_timeout); });
      return;
    }
    const auto& click = std::get<TapButton>(event);
    const auto button = button_of(click.x_button);
    if (!button) return;
    log->record(click.time, input::ButtonEvent{*button, click.down, click.x, click.y, click.modifiers});
  };
  for (;;) {
    auto message = stop.try_recv();
    if (message || message.error() == base::TryRecvError::disconnected) break;
    (*tap)->run_for(kTurn, on_event);
    if (wants_reenable.exchange(false)) {
      if ((*tap)->reenable()) {
        each_collector(*log, [](cursor::CursorCollector& c) { c.note_tap_reenabled(); });
      } else {
        each_collector(*log, [](cursor::CursorCollector& c) { c.note_monitor_failure(); });
        break;
      }
    }
  }
}

std::unique_ptr<ClickMonitor> ClickMonitor::start_with_timeout(std::shared_ptr<input::InputLog> log,
                                                               std::shared_ptr<ClickTapFactory> factory,
                                                               std::chrono::nanoseconds timeout) {
  std::unique_ptr<ClickMonitor> monitor(new ClickMonitor(log));
  if (!factory->permitted()) {
    each_collector(*log, [](cursor::CursorCollector& c) { c.set_click_status(cursor::ClickStatus::PermissionDenied); });
    return monitor;
  }
  auto [ready_sender, ready] = base::channel<bool>(1);
  auto [stop_sender, stop] = base::unbounded_channel<StopMessage>();
  auto thread = base::try_spawn_watched("capture-click-monitor", [factory, log, stop = std::move(stop),
                                                                  ready_sender = std::move(ready_sender)]() mutable {
    factory->run(log, std::move(stop), std::move(ready_sender));
  });
  auto unavailable = [&] {
    each_collector(*log, [](cursor::CursorCollector& c) { c.note_monitor_failure(); });
    return std::move(monitor);
  };
  if (!thread) return unavailable();
  auto answer = ready.recv_timeout(timeout);
  if (answer && *answer) {
    each_collector(*log, [](cursor::CursorCollector& c) { c.set_click_status(cursor::ClickStatus::Active); });
    monitor->stop_ = std::move(stop_sender);
    monitor->thread_ = std::move(*thread);
    return monitor;
  }
  // A late thread finds both channels closed and takes its tap down.
  { auto closed = std::move(ready); }
  { auto dropped = std::move(stop_sender); }
  thread->detach();
  return unavailable();
}

ClickMonitor::~ClickMonitor() { (void)stop(); }

bool ClickMonitor::stop() {
  if (stop_) {
    (void)stop_->send(StopMessage{});
    stop_.reset();
  }
  if (!thread_.join()) return false;
  each_collector(*log_, [](cursor::CursorCollector& c) { c.note_monitor_stop_failure(); });
  return true;
}

}  // namespace capture_core::clicks
