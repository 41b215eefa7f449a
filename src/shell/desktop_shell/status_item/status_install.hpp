#pragma once
// Installing the status item in the desktop's tray, and how the tray reaches the running app: a
// row's click travels as a `StatusAction` over a channel of eight (dropped when full) to the
// relay thread "tavrin-status-actions", which hands it on to the pump and wakes the main loop;
// opening the menu asks the main thread to refill "Copy Recent Dictation"; a click on the icon
// itself is the reopen.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "base/channel.hpp"
#include "base/report.hpp"
#include "desktop_shell/status_item/status_icon.hpp"
#include "desktop_shell/status_item/status_item.hpp"

namespace tavrin::history {
class History;
}

namespace tavrin::desktop_shell::status_item {

inline constexpr std::size_t kActionCapacity = 8;

// What the running app lends the item.
class StatusOwner {
 public:
  virtual ~StatusOwner() = default;
  // On "tavrin-tray", returning at once: the host's click on the icon, the reopen.
  virtual void reopen() = 0;
  // On "tavrin-tray", returning at once: runs `task` on the main thread soon.
  virtual void run_on_main(std::function<void()> task) = 0;
  // On "tavrin-status-actions", after each action it handed to the pump.
  virtual void wake_main_loop() = 0;
  // On the main thread, as the menu opens: the dictation history, or none while it is unavailable.
  virtual std::shared_ptr<history::History> dictation_history() = 0;
};

// Sends each choice without waiting: when eight are waiting, or nobody receives any more, the
// choice is dropped.
class StatusItemTarget {
 public:
  explicit StatusItemTarget(base::Sender<StatusAction> actions) : actions_(std::move(actions)) {}
  // A click on a row with this action code and tag (see `action_for`).
  void choose(std::int32_t code, std::int64_t tag);

 private:
  base::Sender<StatusAction> actions_;
};

// Hands each action from `actions` on to `pump` (waiting while the pump's channel is full) and
// then calls `wake`; ends when either channel closes.
void relay_status_actions(base::Receiver<StatusAction> actions, base::Sender<StatusAction> pump,
                          const std::function<void()>& wake);

struct StatusItemSetup {
  std::shared_ptr<StatusOwner> owner;
  bool updates_managed = false;
  // Whether an updater runs, which the updates row would reach.
  bool updates_offered = true;
  // The updates row's title at start (`update_row_title` of the updater's state).
  std::string update_title;
  // The icons' PNG data.
  std::span<const std::uint8_t> icon_png = normal_icon_png();
  std::span<const std::uint8_t> recording_icon_png = status_item::recording_icon_png();
};

// On the main thread: builds the rows, decodes both icons, puts the item in the tray, starts the
// relay and keeps the item in the main thread's slot. The result is the pump's end of the relay.
// A failure ("status item requires the main thread", "could not decode Tavrin status item icon",
// "status item button is unavailable" when the desktop has no tray, a relay that cannot start)
// leaves nothing behind: the slot stays empty and the tray never saw the item.
base::Result<base::Receiver<StatusAction>> install_status_item(StatusItemSetup setup);

}  // namespace tavrin::desktop_shell::status_item
