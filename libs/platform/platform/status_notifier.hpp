#pragma once
// A tray icon with its menu on the session bus: a StatusNotifierItem ("org.kde.StatusNotifierItem",
// registered with the desktop's StatusNotifierWatcher) whose menu is served as com.canonical.dbusmenu
// (version 3). The owner describes the whole item as a snapshot; the bus thread "tavrin-tray" serves
// the latest one and tells the host exactly what changed from the one before.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/report.hpp"

namespace platform::status_notifier {

// What `install` answers when there is nowhere to show the item; the cause says why.
inline constexpr const char* kUnavailable = "status item button is unavailable";

struct MenuItem {
  // Fixed for as long as the row means the same thing; 0 is the menu's root and never a row.
  std::int32_t id = 0;
  bool separator = false;
  // As shown. On the bus a single "_" marks a mnemonic, so each one is doubled there.
  std::string label;
  bool visible = true;
  bool enabled = true;
  // Modifier names ("Control", "Shift", "Alt", "Super") followed by the keysym name; empty: none.
  std::vector<std::string> shortcut;
  // A submenu parent, whether or not it has children right now.
  bool submenu = false;
  std::vector<MenuItem> children;
  // Handed back with a click; a row with a negative action is not clickable.
  std::int32_t action = -1;
  std::int64_t tag = 0;

  friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

// ARGB32, one pixel after another, each in network byte order (A, R, G, B).
struct Icon {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> argb;

  friend bool operator==(const Icon&, const Icon&) = default;
};

// The pixels of PNG data (any bit depth and colour type) as the tray takes them; fails on data
// that is not a whole PNG image.
base::Result<Icon> icon_from_png(std::span<const std::uint8_t> png);

struct Snapshot {
  // "Active", or "Passive" while the item is to be hidden.
  std::string status = "Active";
  Icon icon;
  // The tooltip's title: what the icon means ("Tavrin").
  std::string description;
  // The short text beside the icon; hosts that cannot show it there show it in the tooltip.
  std::string label;
  std::vector<MenuItem> rows;

  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// What the host asks of the owner. Each runs on "tavrin-tray" and must return at once.
struct Requests {
  // A click on a clickable, visible and enabled item.
  std::function<void(std::int32_t action, std::int64_t tag)> clicked;
  // The host is about to show the submenu of `id` (0: the menu itself); true when the owner will
  // change it, which it does by publishing.
  std::function<bool(std::int32_t id)> about_to_show;
  // A click on the icon itself.
  std::function<void()> activate;
};

// Where the owner's snapshots go; the bus item below, or a test's recorder.
class Surface {
 public:
  virtual ~Surface() = default;
  // From any thread; the newest snapshot wins over one not yet served.
  virtual void publish(Snapshot next) = 0;
};

class StatusNotifierItem final : public Surface {
 public:
  // Connects to the user's session bus, exports the item at /StatusNotifierItem and its menu at
  // /MenuBar under "org.kde.StatusNotifierItem-{pid}-1", registers it with the watcher and starts
  // "tavrin-tray". Fails with kUnavailable when there is no session bus, no watcher, or no host
  // that would show it. `title` is the item's fixed name, `id` its application id.
  static base::Result<std::unique_ptr<StatusNotifierItem>> install(std::string id, std::string title,
                                                                   Snapshot first, Requests requests);
  // Leaves the bus; the host drops the icon.
  ~StatusNotifierItem() override;
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  void publish(Snapshot next) override;

  // The well-known name the item holds.
  const std::string& bus_name() const;

  struct State;

 private:
  explicit StatusNotifierItem(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace platform::status_notifier
