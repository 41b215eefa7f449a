#include "kivra/window/event_loop.hpp"

#include <atomic>
#include <deque>
#include <string>
#include <utility>

#include "kivra/gpu/process_state.hpp"
#include "kivra/platform/clipboard_worker.hpp"
#include "kivra/platform/activation.hpp"
#include "kivra/platform/ready_signal.hpp"
#include "kivra/platform/services.hpp"
#include "kivra/render/prewarm.hpp"
#include "kivra/window/sdl_events.hpp"

namespace kivra::window::event_loop {

std::atomic<AfterLoop> after_loop{nullptr};

namespace {

// Main thread only, as the loop that runs it.
EventFilter& event_filter() {
  static EventFilter filter;
  return filter;
}

// Why a host ended its part outside a loop callback, for the exit that follows (main thread).
std::string& noted_reason() {
  static std::string reason;
  return reason;
}

class RunningLoop final : public ActiveLoop {
 public:
  explicit RunningLoop(EventSource& source) : source_(source) {}
  void exit(std::string_view why) override {
    if (!exit_) {
      std::string noted = std::exchange(noted_reason(), std::string());
      reason_ = noted.empty() ? std::string(why) : std::move(noted);
    }
    exit_ = true;
  }
  const std::string& reason() const { return reason_; }
  bool exiting() const override { return exit_; }
  std::vector<Monitor> monitors() override { return source_.monitors(); }
  std::optional<std::size_t> primary_monitor() override { return source_.primary_monitor(); }

 private:
  EventSource& source_;
  bool exit_ = false;
  std::string reason_;
};

// Main thread only, as the loop that sets it.
std::string& last_reason() {
  static std::string reason;
  return reason;
}

void dispatch(Windows& handler, ActiveLoop& loop, const LoopEvent& event) {
  if (const auto* wake = std::get_if<WakeEvent>(&event)) {
    handler.user_event(loop, *wake);
  } else {
    const auto& record = std::get<WindowEventRecord>(event);
    if (const auto& filter = event_filter(); filter && filter(record.id, record.event)) return;
    handler.window_event(loop, record.id, record.event, record.native_time);
  }
}

}  // namespace

void set_event_filter(EventFilter filter) { event_filter() = std::move(filter); }

void run_loop(EventSource& source, Windows& handler, platform::MainTimers& timers, const base::Clock& clock) {
  RunningLoop loop(source);
  StartCause cause{StartCause::Kind::init, {}, clock.now()};
  std::deque<LoopEvent> waiting;
  bool first = true;
  while (true) {
    handler.new_events(loop, cause);
    if (first) {
      handler.resumed(loop);
      first = false;
    }
    while (!loop.exiting()) {
      std::optional<LoopEvent> event;
      if (!waiting.empty()) {
        event = std::move(waiting.front());
        waiting.pop_front();
      } else {
        event = source.poll();
      }
      if (!event) break;
      dispatch(handler, loop, *event);
    }
    if (loop.exiting()) break;
    // Between callbacks: a timer or a queued job never runs inside one.
    timers.run_due();
    platform::main_queue::run_jobs();
    const ControlFlow flow = handler.about_to_wait(loop);
    if (loop.exiting()) break;
    if (flow.kind == ControlFlow::Kind::poll) {
      cause = StartCause{StartCause::Kind::poll, {}, clock.now()};
      continue;
    }
    std::optional<Instant> host_deadline;
    if (flow.kind == ControlFlow::Kind::wait_until) host_deadline = flow.until;
    const auto deadline = earliest(host_deadline, timers.next_due());
    std::optional<LoopEvent> event;
    const auto wait_began = clock.now();
    if (!deadline || *deadline > wait_began) event = source.wait(deadline);
    const auto now = clock.now();
    if (event) {
      waiting.push_back(std::move(*event));
      cause = StartCause{StartCause::Kind::wait_cancelled, {}, now};
    } else if (host_deadline && now >= *host_deadline) {
      cause = StartCause{StartCause::Kind::resume_time_reached, *host_deadline, now, wait_began < *host_deadline};
    } else {
      // Woken for a timer (or spuriously): the hosts' deadlines are checked again next turn.
      cause = StartCause{StartCause::Kind::wait_cancelled, {}, now};
    }
  }
  handler.exiting(loop);
  last_reason() = loop.reason();
}

std::string last_exit_reason() { return last_reason(); }

void note_exit_reason(std::string_view why) {
  if (noted_reason().empty()) noted_reason() = why;
}

void install_after_loop(AfterLoop after) { after_loop.store(after, std::memory_order_release); }

std::expected<void, Error> run_configured(BuildStep build, windows::RunOptions config, bool accessory,
                                          bool prewarm) {
  if (!window::display_session()) {
    return std::unexpected(Error(ErrorKind::no_session, kNoSession));
  }
  if (prewarm) render::prewarm_gpu();
  if (accessory) platform::set_activation_policy(platform::ActivationPolicy::accessory);
  auto source = window::open_sdl_events();
  if (!source) {
    render::discard_prewarm();
    return std::unexpected(Error(source.error().kind == window::SdlFailure::no_display ? ErrorKind::no_session
                                                                                          : ErrorKind::build_failed,
                                 source.error().kind == window::SdlFailure::no_display
                                     ? std::string(kNoSession)
                                     : "event loop: " + source.error().message));
  }
  // SDL opened its own connection by the display's name, after the check above: had the session's
  // server gone in between, that name may now lead to another server that took its number.
  if (!window::display_session()) {
    source->reset();
    render::discard_prewarm();
    return std::unexpected(Error(ErrorKind::no_session, kNoSession));
  }
  platform::ready_signal::note_loop_start();
  platform::app_icon::LAUNCHED.store(true, std::memory_order_release);
  platform::main_queue::set_wake(
      [proxy = (*source)->proxy()] { proxy.send(WakeEvent{WakeEvent::Kind::main_queue, 0, 0}); });
  platform::main_queue::on_main(platform::app_icon::apply);
  // A reopen asks the loop to bring the windows forward; once the loop has gone, it cannot.
  platform::reopen::install([proxy = (*source)->proxy()] { return proxy.send(WakeEvent::reopen()); });
  {
    Windows handler(std::move(build), std::move(config), (*source)->proxy());
    run_loop(**source, handler, platform::main_timers(), base::steady_clock());
  }
  // Jobs queued from now on wait for a later loop, if one comes.
  platform::main_queue::set_wake({});
  source->reset();
  if (const AfterLoop after = after_loop.load(std::memory_order_acquire)) after();
  render::discard_prewarm();
  clipboard::native::stop_worker();
  platform::ready_signal::cleanup();
  return {};
}

}  // namespace kivra::window::event_loop
