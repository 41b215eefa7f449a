#pragma once
// The laptop lid as UPower reports it on the system bus (DBUS_SYSTEM_BUS_ADDRESS when set):
// the LidIsClosed property and its change signal. Without UPower, or on a machine UPower says
// has no lid, there is no lid.

#include <functional>
#include <memory>
#include <optional>

namespace platform::upower {

// Whether the lid is closed; none when there is no lid to ask about.
std::optional<bool> lid_is_closed();

// Calls `on_change` from a thread of its own each time LidIsClosed changes, until destroyed.
class LidWatch {
 public:
  // None when there is no lid to watch.
  static std::unique_ptr<LidWatch> start(std::function<void()> on_change);
  ~LidWatch();
  LidWatch(const LidWatch&) = delete;
  LidWatch& operator=(const LidWatch&) = delete;

  struct State;

 private:
  explicit LidWatch(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace platform::upower
