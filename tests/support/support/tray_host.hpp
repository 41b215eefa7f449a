#pragma once
// A desktop's tray on a test's bus: a StatusNotifierWatcher stand-in that records the items that
// register, and a host that reads an item's menu, clicks its rows and records what it signals.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct sd_bus;

namespace support {

class FakeStatusWatcher {
 public:
  // `host_registered` is what IsStatusNotifierHostRegistered answers. With `reads_item_first` it
  // reads the item's Id before it answers a registration, as KDE's watcher looks an item up.
  FakeStatusWatcher(const std::string& address, bool host_registered = true, bool reads_item_first = false);
  ~FakeStatusWatcher();
  FakeStatusWatcher(const FakeStatusWatcher&) = delete;
  FakeStatusWatcher& operator=(const FakeStatusWatcher&) = delete;

  // The names given to RegisterStatusNotifierItem, in order.
  std::vector<std::string> registered();
  // With `reads_item_first`: the Ids read, "<error>" for a failed read.
  std::vector<std::string> ids_read();

  struct Access;

 private:
  sd_bus* bus_ = nullptr;
  bool host_registered_;
  bool reads_item_first_;
  std::mutex mutex_;
  std::vector<std::string> registered_;
  std::vector<std::string> ids_read_;
  std::jthread thread_;
};

// One menu item as the host reads it: properties as text ("true", "false", a string, a shortcut
// as "Control+q").
struct TrayMenuNode {
  std::int32_t id = 0;
  std::map<std::string, std::string> properties;
  std::vector<TrayMenuNode> children;

  // The property, or "" when absent.
  std::string operator[](const std::string& name) const;
};

struct TrayPixmap {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> argb;
};

class TrayHost {
 public:
  // Talks to the item holding `item` (its bus name) on the bus at `address`.
  TrayHost(const std::string& address, std::string item);
  ~TrayHost();
  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;

  // GetLayout(parent, -1, []): the revision and the tree.
  std::pair<std::uint32_t, TrayMenuNode> layout(std::int32_t parent = 0);
  // Event(id, "clicked"); false when the item answered with an error.
  bool click(std::int32_t id);
  // AboutToShow(id); none when the item answered with an error.
  std::optional<bool> about_to_show(std::int32_t id);
  bool activate();
  // A property of the item (org.kde.StatusNotifierItem) of type s or b, as text.
  std::string property(const std::string& name);
  std::vector<TrayPixmap> icon_pixmap();
  // ToolTip's title and text.
  std::pair<std::string, std::string> tooltip();

  // The signals the item sent since the last call, as "Member" followed by its arguments in a
  // short text form: "NewStatus Passive", "LayoutUpdated 3 9", "ItemsPropertiesUpdated 1:visible=true;".
  // Waits up to `wait` for at least one.
  std::vector<std::string> signals(std::chrono::milliseconds wait = std::chrono::milliseconds(0));

 private:
  void pump(std::chrono::milliseconds wait);

  sd_bus* bus_ = nullptr;
  std::string item_;
  std::vector<std::string> signals_;

  friend struct TrayHostAccess;
};

}  // namespace support
