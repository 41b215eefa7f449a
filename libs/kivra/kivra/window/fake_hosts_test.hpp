#pragma once
// Hosts and a loop for the application handler's tests: every call is written to one shared log,
// so a test reads the order of calls across hosts.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kivra/input/time.hpp"
#include "kivra/window/windows.hpp"

namespace kivra::window::testing {

using Log = std::shared_ptr<std::vector<std::string>>;

class FakeLoop final : public ActiveLoop {
 public:
  void exit(std::string_view) override { exit_ = true; }
  bool exiting() const override { return exit_; }
  std::vector<Monitor> monitors() override { return monitors_; }
  std::optional<std::size_t> primary_monitor() override { return primary_; }

  std::vector<Monitor> monitors_;
  std::optional<std::size_t> primary_;
  bool exit_ = false;
};

struct FakeHostState {
  std::string name;
  Log log;
  bool busy = false;
  std::optional<Instant> deadline;
  bool closed = false;
  bool alive = true;
  ReopenState reopen{std::nullopt, true, false, false, true};
  bool handles_reopen = false;
  std::vector<WakeEvent> delivered;
  std::optional<WindowId> window;
  WakeCallback wake;
  WakeCallback redraw;
  SharedCell cell;
  // The input event time each window event saw.
  std::vector<std::optional<Instant>> event_times;
};

class FakeHost final : public AnyHost {
 public:
  explicit FakeHost(std::shared_ptr<FakeHostState> state) : s_(std::move(state)) {}
  void note(const std::string& what) { s_->log->push_back(s_->name + "." + what); }
  void begin_iteration(StartCause) override { note("begin"); }
  std::optional<Instant> wake_deadline() override { return s_->deadline; }
  void open(ActiveLoop&) override { note("open"); }
  void deliver(const WakeEvent& event) override {
    note("deliver");
    s_->delivered.push_back(event);
  }
  bool owns_window(WindowId id) override { return s_->window == id; }
  void window_event(ActiveLoop&, WindowId, const WindowEvent&) override {
    note("window_event");
    s_->event_times.push_back(input::time::current());
  }
  bool step(ActiveLoop&) override {
    note("step");
    return s_->busy;
  }
  bool is_closed() override { return s_->closed; }
  void close() override {
    note("close");
    s_->closed = true;
  }
  void release() override { note("release"); }
  bool keeps_app_alive() override { return s_->alive && !s_->closed; }
  ReopenState reopen_state() override { return s_->reopen; }
  bool offer_reopen(ActiveLoop&, bool) override {
    note("offer_reopen");
    return s_->handles_reopen;
  }
  void restore(ActiveLoop&) override { note("restore"); }
  void bring_to_front() override { note("bring_to_front"); }
  void bind_wake(WakeCallback wake, WakeCallback redraw, SharedCell cell) override {
    note("bind_wake");
    s_->wake = std::move(wake);
    s_->redraw = std::move(redraw);
    s_->cell = std::move(cell);
  }

 private:
  std::shared_ptr<FakeHostState> s_;
};

class FakeSpec final : public windows::AnyWindowSpec {
 public:
  FakeSpec(std::string key, std::shared_ptr<FakeHostState> state) : key_(std::move(key)), state_(std::move(state)) {}
  std::string key() const override { return key_; }
  windows::SpecList children() override { return std::move(children_); }
  std::unique_ptr<AnyHost> build(windows::HostContext) override { return std::make_unique<FakeHost>(state_); }
  windows::SpecList children_;

 private:
  std::string key_;
  std::shared_ptr<FakeHostState> state_;
};

// Sends may come from other threads (a display link's); `sent` is read once they are quiet.
class RecordingSink final : public WakeSink {
 public:
  bool send(const WakeEvent& event) override {
    std::lock_guard lock(mutex);
    sent.push_back(event);
    return true;
  }
  // What was sent since the last take, as a loop would receive it.
  std::vector<WakeEvent> take() {
    std::lock_guard lock(mutex);
    return std::exchange(sent, {});
  }
  std::mutex mutex;
  std::vector<WakeEvent> sent;
};

}  // namespace kivra::window::testing
