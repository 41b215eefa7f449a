#pragma once
// The click monitor: mouse buttons watched system-wide on the thread "capture-click-monitor",
// listen-only, each left, right or middle press and release handed to the recording's input log.
// The tap itself comes from a factory, so that tests can script a refused permission, a tap that
// installs late, one the system disables and a re-enable that fails.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <variant>

#include <base/channel.hpp>
#include <base/report.hpp>
#include <base/thread.hpp>

#include "capture_core/input.hpp"

namespace capture_core::clicks {

using time::HostTime;

// What a tap hands over: a button with the X number, or a notice that the system disabled it.
struct TapButton {
  std::uint32_t x_button = 0;  // 1 left, 2 middle, 3 right; others are ignored
  bool down = false;
  double x = 0;  // global points
  double y = 0;
  input::Modifiers modifiers;
  HostTime time;
};
struct TapDisabled {
  bool by_timeout = true;  // else by user input
};
using TapEvent = std::variant<TapButton, TapDisabled>;

// One installed tap.
class ClickTap {
 public:
  virtual ~ClickTap() = default;
  // Waits at most `turn` for events and hands each over.
  virtual void run_for(std::chrono::milliseconds turn, const std::function<void(const TapEvent&)>& on_event) = 0;
  // Enables a disabled tap again; false when it stays disabled.
  virtual bool reenable() = 0;
};

struct StopMessage {};

class ClickTapFactory {
 public:
  virtual ~ClickTapFactory() = default;
  // Whether listening to the mouse is permitted (asked, and requested when it is not).
  virtual bool permitted() = 0;
  virtual base::Result<std::unique_ptr<ClickTap>> install() = 0;
  // Runs the tap until told to stop; reports once on `ready` whether it is installed.
  virtual void run(const std::shared_ptr<input::InputLog>& log, base::Receiver<StopMessage> stop,
                   base::Sender<bool> ready);
};

// XInput2 raw button events on the X server's root; no permission is needed.
class NativeClickTapFactory final : public ClickTapFactory {
 public:
  bool permitted() override { return true; }
  base::Result<std::unique_ptr<ClickTap>> install() override;
};

// The flags of the event tap as modifiers: command bit 20, control 18, option 19, shift 17.
input::Modifiers modifiers_of_flags(std::uint64_t flags);

class ClickMonitor final : public session::ClickMonitor {
 public:
  // Never fails: a monitor that cannot run says so in the collectors' click status.
  static std::unique_ptr<ClickMonitor> start_with_timeout(std::shared_ptr<input::InputLog> log,
                                                          std::shared_ptr<ClickTapFactory> factory,
                                                          std::chrono::nanoseconds timeout = std::chrono::seconds(2));
  ~ClickMonitor() override;

  bool running() const { return thread_.joinable(); }
  // Tells the thread to stop and waits for it; true when it ended by an uncaught failure.
  bool stop() override;

 private:
  explicit ClickMonitor(std::shared_ptr<input::InputLog> log) : log_(std::move(log)) {}
  std::shared_ptr<input::InputLog> log_;
  std::optional<base::Sender<StopMessage>> stop_;
  base::WatchedThread thread_;
};

}  // namespace capture_core::clicks
