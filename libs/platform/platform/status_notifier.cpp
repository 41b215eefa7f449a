#include "platform/status_notifier.hpp"

#include "platform/png_image.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>

#include "base/fd.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "base/unicode_text.hpp"
#include "platform/user_bus.hpp"

namespace platform::status_notifier {

namespace {

constexpr const char* kLogTarget = "platform::status_notifier";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";
constexpr std::uint32_t kMenuVersion = 3;
// The set-up calls run on the caller's thread (the app's main thread): a watcher that hangs must
// not hold it for sd-bus's default of 25 s.
constexpr std::uint64_t kCallTimeoutUs = 5'000'000;

using Value = std::variant<bool, std::string, std::vector<std::vector<std::string>>>;
using Properties = std::vector<std::pair<std::string, Value>>;

// D-Bus refuses a whole message over one string that is not UTF-8, which would leave the host
// with no menu at all; a damaged text (a title read from disk) shows with replacement characters.
std::string valid_text(std::string_view text) {
  return base::unicode::is_valid_utf8(text) ? std::string(text) : base::unicode::utf8_lossy(text);
}

std::string doubled_underscores(std::string_view label) {
  std::string out;
  out.reserve(label.size());
  for (char c : label) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

// The item's dbusmenu properties. "visible" and "enabled" are always given, so that a change of
// either is an update and never a removal.
Properties properties_of(const MenuItem& item) {
  Properties out;
  if (item.separator) {
    out.emplace_back("type", std::string("separator"));
    out.emplace_back("visible", item.visible);
    return out;
  }
  out.emplace_back("label", doubled_underscores(valid_text(item.label)));
  out.emplace_back("enabled", item.enabled);
  out.emplace_back("visible", item.visible);
  if (item.submenu) out.emplace_back("children-display", std::string("submenu"));
  if (!item.shortcut.empty()) out.emplace_back("shortcut", std::vector<std::vector<std::string>>{item.shortcut});
  return out;
}

Properties root_properties() { return {{"children-display", std::string("submenu")}}; }

bool wanted(const std::vector<std::string>& names, std::string_view name) {
  if (names.empty()) return true;
  for (const auto& n : names)
    if (n == name) return true;
  return false;
}

int append_value(sd_bus_message* m, const Value& value) {
  int r = 0;
  if (const bool* b = std::get_if<bool>(&value)) {
    if ((r = sd_bus_message_open_container(m, 'v', "b")) < 0) return r;
    const int flag = *b ? 1 : 0;
    if ((r = sd_bus_message_append(m, "b", flag)) < 0) return r;
  } else if (const std::string* s = std::get_if<std::string>(&value)) {
    if ((r = sd_bus_message_open_container(m, 'v', "s")) < 0) return r;
    if ((r = sd_bus_message_append(m, "s", s->c_str())) < 0) return r;
  } else {
    const auto& lists = std::get<std::vector<std::vector<std::string>>>(value);
    if ((r = sd_bus_message_open_container(m, 'v', "aas")) < 0) return r;
    if ((r = sd_bus_message_open_container(m, 'a', "as")) < 0) return r;
    for (const auto& list : lists) {
      if ((r = sd_bus_message_open_container(m, 'a', "s")) < 0) return r;
      for (const auto& s : list)
        if ((r = sd_bus_message_append(m, "s", s.c_str())) < 0) return r;
      if ((r = sd_bus_message_close_container(m)) < 0) return r;
    }
    if ((r = sd_bus_message_close_container(m)) < 0) return r;
  }
  return sd_bus_message_close_container(m);
}

// a{sv}
int append_properties(sd_bus_message* m, const Properties& properties, const std::vector<std::string>& names) {
  int r = sd_bus_message_open_container(m, 'a', "{sv}");
  if (r < 0) return r;
  for (const auto& [name, value] : properties) {
    if (!wanted(names, name)) continue;
    if ((r = sd_bus_message_open_container(m, 'e', "sv")) < 0) return r;
    if ((r = sd_bus_message_append(m, "s", name.c_str())) < 0) return r;
    if ((r = append_value(m, value)) < 0) return r;
    if ((r = sd_bus_message_close_container(m)) < 0) return r;
  }
  return sd_bus_message_close_container(m);
}

// (ia{sv}av), children down to `depth` levels (-1: all).
int append_layout(sd_bus_message* m, std::int32_t id, const Properties& properties,
                  const std::vector<MenuItem>& children, int depth, const std::vector<std::string>& names) {
  int r = sd_bus_message_open_container(m, 'r', "ia{sv}av");
  if (r < 0) return r;
  if ((r = sd_bus_message_append(m, "i", id)) < 0) return r;
  if ((r = append_properties(m, properties, names)) < 0) return r;
  if ((r = sd_bus_message_open_container(m, 'a', "v")) < 0) return r;
  if (depth != 0) {
    for (const MenuItem& child : children) {
      if ((r = sd_bus_message_open_container(m, 'v', "(ia{sv}av)")) < 0) return r;
      if ((r = append_layout(m, child.id, properties_of(child), child.children, depth < 0 ? -1 : depth - 1, names)) < 0)
        return r;
      if ((r = sd_bus_message_close_container(m)) < 0) return r;
    }
  }
  if ((r = sd_bus_message_close_container(m)) < 0) return r;
  return sd_bus_message_close_container(m);
}

// a(iiay)
int append_pixmaps(sd_bus_message* m, const Icon& icon) {
  int r = sd_bus_message_open_container(m, 'a', "(iiay)");
  if (r < 0) return r;
  if (!icon.argb.empty()) {
    if ((r = sd_bus_message_open_container(m, 'r', "iiay")) < 0) return r;
    if ((r = sd_bus_message_append(m, "ii", icon.width, icon.height)) < 0) return r;
    if ((r = sd_bus_message_append_array(m, 'y', icon.argb.data(), icon.argb.size())) < 0) return r;
    if ((r = sd_bus_message_close_container(m)) < 0) return r;
  }
  return sd_bus_message_close_container(m);
}

// Spaces only: the tooltip shows the label without the spaces around it, and keeps any other
// white space the label holds.
std::string trimmed(std::string_view text) { return std::string(base::unicode::trim_ascii(text, " ")); }

void index_items(const std::vector<MenuItem>& items, std::map<std::int32_t, const MenuItem*>& out) {
  for (const MenuItem& item : items) {
    out[item.id] = &item;
    index_items(item.children, out);
  }
}

std::vector<std::int32_t> child_ids(const std::vector<MenuItem>& items) {
  std::vector<std::int32_t> ids;
  ids.reserve(items.size());
  for (const MenuItem& item : items) ids.push_back(item.id);
  return ids;
}

// What the host must be told when `next` replaces `served`.
struct MenuDiff {
  struct Updated {
    std::int32_t id;
    Properties properties;
  };
  struct Removed {
    std::int32_t id;
    std::vector<std::string> names;
  };
  std::vector<Updated> updated;
  std::vector<Removed> removed;
  std::vector<std::int32_t> layouts;  // parents whose children changed
};

MenuDiff diff_menus(const std::vector<MenuItem>& served, const std::vector<MenuItem>& next) {
  MenuDiff diff;
  std::map<std::int32_t, const MenuItem*> before;
  std::map<std::int32_t, const MenuItem*> after;
  index_items(served, before);
  index_items(next, after);
  if (child_ids(served) != child_ids(next)) diff.layouts.push_back(0);
  for (const auto& [id, item] : after) {
    const auto found = before.find(id);
    if (found == before.end()) continue;  // a new item comes with its parent's layout
    const MenuItem& old = *found->second;
    if (child_ids(old.children) != child_ids(item->children)) diff.layouts.push_back(id);
    const Properties was = properties_of(old);
    const Properties now = properties_of(*item);
    MenuDiff::Updated updated{id, {}};
    for (const auto& entry : now) {
      bool same = false;
      for (const auto& old_entry : was)
        if (old_entry == entry) same = true;
      if (!same) updated.properties.push_back(entry);
    }
    MenuDiff::Removed removed{id, {}};
    for (const auto& [name, value] : was) {
      bool kept = false;
      for (const auto& entry : now)
        if (entry.first == name) kept = true;
      if (!kept) removed.names.push_back(name);
    }
    if (!updated.properties.empty()) diff.updated.push_back(std::move(updated));
    if (!removed.names.empty()) diff.removed.push_back(std::move(removed));
  }
  return diff;
}

const MenuItem* find_item(const std::vector<MenuItem>& items, std::int32_t id) {
  for (const MenuItem& item : items) {
    if (item.id == id) return &item;
    if (const MenuItem* inner = find_item(item.children, id)) return inner;
  }
  return nullptr;
}

base::Report unavailable(std::string cause) { return base::Report(kUnavailable).caused_by(std::move(cause)); }

std::string bus_error_text(const sd_bus_error& error, int status) {
  if (error.message != nullptr) return error.message;
  if (error.name != nullptr) return error.name;
  return std::strerror(-status);
}

}  // namespace

base::Result<Icon> icon_from_png(std::span<const std::uint8_t> png) {
  // libpng's ARGB is the tray's: straight alpha, A, R, G and B in memory order.
  auto decoded = png::decode(png, png::Layout::argb);
  if (!decoded) return std::unexpected(base::Report(decoded.error().what).caused_by(decoded.error().cause));
  Icon icon;
  icon.width = static_cast<std::int32_t>(decoded->width);
  icon.height = static_cast<std::int32_t>(decoded->height);
  icon.argb = std::move(decoded->pixels);
  // A PNG may keep a colour under zero alpha. Hosts that draw the pixmap through cairo (swaybar)
  // read it as premultiplied, where such a pixel adds its colour to the panel: the icon's clear
  // ground then shows as a grey square. Zero alpha therefore carries zero colour, which reads the
  // same either way.
  for (std::size_t at = 0; at + 4 <= icon.argb.size(); at += 4) {
    if (icon.argb[at] == 0) std::fill_n(icon.argb.begin() + static_cast<std::ptrdiff_t>(at) + 1, 3, std::uint8_t{0});
  }
  return icon;
}

struct StatusNotifierItem::State {
  sd_bus* bus = nullptr;
  std::vector<sd_bus_slot*> slots;
  std::string id;
  std::string title;
  std::string name;
  Requests requests;
  // Only "tavrin-tray" reads or replaces it once the thread runs; a reply built from it always
  // agrees with the signals sent before.
  std::shared_ptr<const Snapshot> served;
  std::uint32_t revision = 1;

  std::mutex mutex;
  std::optional<Snapshot> pending;
  bool stopping = false;
  base::Fd wake;  // an eventfd: a publish or the stop

  std::jthread thread;

  ~State() {
    for (sd_bus_slot* slot : slots) sd_bus_slot_unref(slot);
    if (bus != nullptr) sd_bus_flush_close_unref(bus);
  }

  void poke() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake.get(), &one, sizeof one);
  }

  void emit(const char* path, const char* interface, const char* member) {
    sd_bus_emit_signal(bus, path, interface, member, nullptr);
  }

  // Tells the host what differs between the served snapshot and `next`, then serves `next`.
  void serve(Snapshot next) {
    const std::shared_ptr<const Snapshot> before = served;
    const Snapshot& old = *before;
    const MenuDiff diff = diff_menus(old.rows, next.rows);
    auto fresh = std::make_shared<const Snapshot>(std::move(next));
    served = fresh;
    if (!diff.updated.empty() || !diff.removed.empty()) send_properties_updated(diff);
    if (!diff.layouts.empty()) {
      ++revision;
      for (std::int32_t parent : diff.layouts)
        sd_bus_emit_signal(bus, kMenuPath, kMenuInterface, "LayoutUpdated", "ui", revision, parent);
    }
    if (fresh->status != old.status)
      sd_bus_emit_signal(bus, kItemPath, kItemInterface, "NewStatus", "s", fresh->status.c_str());
    if (fresh->icon != old.icon) emit(kItemPath, kItemInterface, "NewIcon");
    if (fresh->description != old.description || fresh->label != old.label)
      emit(kItemPath, kItemInterface, "NewToolTip");
    if (fresh->label != old.label)
      sd_bus_emit_signal(bus, kItemPath, kItemInterface, "XAyatanaNewLabel", "ss", valid_text(fresh->label).c_str(), "");
    sd_bus_flush(bus);
  }

  void send_properties_updated(const MenuDiff& diff) {
    sd_bus_message* m = nullptr;
    int r = sd_bus_message_new_signal(bus, &m, kMenuPath, kMenuInterface, "ItemsPropertiesUpdated");
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "(ia{sv})");
    for (const auto& updated : diff.updated) {
      if (r >= 0) r = sd_bus_message_open_container(m, 'r', "ia{sv}");
      if (r >= 0) r = sd_bus_message_append(m, "i", updated.id);
      if (r >= 0) r = append_properties(m, updated.properties, {});
      if (r >= 0) r = sd_bus_message_close_container(m);
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "(ias)");
    for (const auto& removed : diff.removed) {
      if (r >= 0) r = sd_bus_message_open_container(m, 'r', "ias");
      if (r >= 0) r = sd_bus_message_append(m, "i", removed.id);
      if (r >= 0) r = sd_bus_message_open_container(m, 'a', "s");
      for (const auto& name : removed.names)
        if (r >= 0) r = sd_bus_message_append(m, "s", name.c_str());
      if (r >= 0) r = sd_bus_message_close_container(m);
      if (r >= 0) r = sd_bus_message_close_container(m);
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_send(bus, m, nullptr);
    if (r < 0) BASE_WARN(kLogTarget, "could not tell the tray host what changed", {"error", std::strerror(-r)});
    sd_bus_message_unref(m);
  }

  void run() {
    for (;;) {
      for (;;) {
        const int processed = sd_bus_process(bus, nullptr);
        if (processed < 0) {
          BASE_WARN(kLogTarget, "the tray lost the session bus", {"error", std::strerror(-processed)});
          return;
        }
        if (processed == 0) break;
      }
      std::optional<Snapshot> next;
      {
        std::lock_guard lock(mutex);
        if (stopping) return;
        next.swap(pending);
      }
      if (next) {
        serve(std::move(*next));
        continue;  // sending may have queued work for the bus
      }
      const int events = sd_bus_get_events(bus);
      if (events < 0) return;  // the connection is closed
      pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(events), 0}, {wake.get(), POLLIN, 0}};
      if (::poll(fds, 2, poll_timeout_ms(bus)) < 0 && errno != EINTR) return;
      drain_wake(fds[1]);
    }
  }

  // Never waits for the answer: a watcher may look the item up (introspect it, read its
  // properties) before it answers, and the item answers only from its own thread.
  int register_with_watcher() {
    return sd_bus_call_method_async(bus, nullptr, kWatcherName, kWatcherPath, kWatcherInterface,
                                    "RegisterStatusNotifierItem", registered, this, "s", name.c_str());
  }

  static int registered(sd_bus_message* reply, void*, sd_bus_error*) {
    const sd_bus_error* error = sd_bus_message_get_error(reply);
    if (error != nullptr) {
      BASE_WARN(kLogTarget, "the StatusNotifierWatcher refused the tray item",
                {"error", error->message != nullptr ? error->message : error->name});
    }
    return 0;
  }
};

// The owner's code runs inside sd-bus's dispatch, which an exception must never cross.
template <class F>
auto guarded(const char* request, F&& fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const std::exception& error) {
    BASE_ERROR(kLogTarget, "the tray's owner failed a request", {"request", request}, {"error", error.what()});
  } catch (...) {
    BASE_ERROR(kLogTarget, "the tray's owner failed a request", {"request", request}, {"error", "unknown cause"});
  }
  return decltype(fn())();
}

// The bus callbacks, which reach the state through their user data.
struct Callbacks {
  using State = StatusNotifierItem::State;
  static State& of(void* data) { return *static_cast<State*>(data); }

  static int text(sd_bus_message* reply, const std::string& value) {
    return sd_bus_message_append(reply, "s", valid_text(value).c_str());
  }

  static int item_property(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void* data,
                           sd_bus_error*) {
    State& s = of(data);
    const Snapshot& snap = *s.served;
    const std::string_view p = property;
    if (p == "Category") return text(reply, "ApplicationStatus");
    if (p == "Id") return text(reply, s.id);
    if (p == "Title") return text(reply, s.title);
    if (p == "Status") return text(reply, snap.status);
    if (p == "WindowId") return sd_bus_message_append(reply, "i", 0);
    if (p == "IconPixmap") return append_pixmaps(reply, snap.icon);
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return append_pixmaps(reply, Icon{});
    if (p == "ToolTip") {
      int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
      if (r >= 0) r = sd_bus_message_append(reply, "s", "");
      if (r >= 0) r = append_pixmaps(reply, Icon{});
      if (r >= 0)
        r = sd_bus_message_append(reply, "ss", valid_text(snap.description).c_str(), valid_text(trimmed(snap.label)).c_str());
      if (r >= 0) r = sd_bus_message_close_container(reply);
      return r;
    }
    if (p == "ItemIsMenu") return sd_bus_message_append(reply, "b", 1);
    if (p == "Menu") return sd_bus_message_append(reply, "o", kMenuPath);
    if (p == "XAyatanaLabel") return text(reply, snap.label);
    return text(reply, "");  // the names of icons from a theme, which this item does not use
  }

  static int menu_property(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*,
                           sd_bus_error*) {
    const std::string_view p = property;
    if (p == "Version") return sd_bus_message_append(reply, "u", kMenuVersion);
    if (p == "TextDirection") return text(reply, "ltr");
    if (p == "Status") return text(reply, "normal");
    return sd_bus_message_append(reply, "as", 0);  // IconThemePath
  }

  static int ignore(sd_bus_message* message, void*, sd_bus_error*) { return sd_bus_reply_method_return(message, ""); }

  static int activate(sd_bus_message* message, void* data, sd_bus_error*) {
    State& s = of(data);
    if (s.requests.activate) guarded("Activate", [&] { s.requests.activate(); });
    return sd_bus_reply_method_return(message, "");
  }

  static std::vector<std::string> read_names(sd_bus_message* message, int& r) {
    std::vector<std::string> names;
    r = sd_bus_message_enter_container(message, 'a', "s");
    if (r < 0) return names;
    const char* name = nullptr;
    while ((r = sd_bus_message_read(message, "s", &name)) > 0) names.emplace_back(name);
    if (r >= 0) r = sd_bus_message_exit_container(message);
    return names;
  }

  static int unknown_id(sd_bus_error* error, std::int32_t id) {
    return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "no menu item has the id %d", id);
  }

  static int get_layout(sd_bus_message* message, void* data, sd_bus_error* error) {
    State& s = of(data);
    std::int32_t parent = 0;
    std::int32_t depth = -1;
    int r = sd_bus_message_read(message, "ii", &parent, &depth);
    if (r < 0) return r;
    const std::vector<std::string> names = read_names(message, r);
    if (r < 0) return r;
    const std::shared_ptr<const Snapshot> snap = s.served;
    const MenuItem* item = parent == 0 ? nullptr : find_item(snap->rows, parent);
    if (parent != 0 && item == nullptr) return unknown_id(error, parent);
    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(message, &reply);
    if (r >= 0) r = sd_bus_message_append(reply, "u", s.revision);
    if (r >= 0) {
      r = item == nullptr ? append_layout(reply, 0, root_properties(), snap->rows, depth, names)
                          : append_layout(reply, item->id, properties_of(*item), item->children, depth, names);
    }
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
  }

  static int get_group_properties(sd_bus_message* message, void* data, sd_bus_error*) {
    State& s = of(data);
    std::vector<std::int32_t> ids;
    int r = sd_bus_message_enter_container(message, 'a', "i");
    if (r < 0) return r;
    std::int32_t id = 0;
    while ((r = sd_bus_message_read(message, "i", &id)) > 0) ids.push_back(id);
    if (r < 0 || (r = sd_bus_message_exit_container(message)) < 0) return r;
    const std::vector<std::string> names = read_names(message, r);
    if (r < 0) return r;
    const std::shared_ptr<const Snapshot> snap = s.served;
    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(message, &reply);
    if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "(ia{sv})");
    for (std::int32_t wanted_id : ids) {
      const MenuItem* item = find_item(snap->rows, wanted_id);
      if (item == nullptr && wanted_id != 0) continue;  // unknown ids are left out, as hosts expect
      if (r >= 0) r = sd_bus_message_open_container(reply, 'r', "ia{sv}");
      if (r >= 0) r = sd_bus_message_append(reply, "i", wanted_id);
      if (r >= 0) r = append_properties(reply, item == nullptr ? root_properties() : properties_of(*item), names);
      if (r >= 0) r = sd_bus_message_close_container(reply);
    }
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
  }

  static int get_property(sd_bus_message* message, void* data, sd_bus_error* error) {
    State& s = of(data);
    std::int32_t id = 0;
    const char* name = nullptr;
    int r = sd_bus_message_read(message, "is", &id, &name);
    if (r < 0) return r;
    const std::shared_ptr<const Snapshot> snap = s.served;
    const MenuItem* item = find_item(snap->rows, id);
    if (item == nullptr && id != 0) return unknown_id(error, id);
    const Properties properties = item == nullptr ? root_properties() : properties_of(*item);
    for (const auto& [key, value] : properties) {
      if (key != name) continue;
      sd_bus_message* reply = nullptr;
      r = sd_bus_message_new_method_return(message, &reply);
      if (r >= 0) r = append_value(reply, value);
      if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
      sd_bus_message_unref(reply);
      return r;
    }
    return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "menu item %d has no property %s", id, name);
  }

  // Whether the click on `id` reached the owner; false for an unknown id.
  static bool click(State& s, std::int32_t id, std::string_view event) {
    const std::shared_ptr<const Snapshot> snap = s.served;
    const MenuItem* item = find_item(snap->rows, id);
    if (item == nullptr) return false;
    // A host may send a click for what it still shows after a change: what is hidden, disabled or
    // not a command now does nothing.
    if (event == "clicked" && item->action >= 0 && item->visible && item->enabled && !item->separator &&
        s.requests.clicked) {
      guarded("Event", [&] { s.requests.clicked(item->action, item->tag); });
    }
    return true;
  }

  static int event(sd_bus_message* message, void* data, sd_bus_error* error) {
    State& s = of(data);
    std::int32_t id = 0;
    const char* kind = nullptr;
    int r = sd_bus_message_read(message, "is", &id, &kind);
    if (r < 0) return r;
    if (!click(s, id, kind)) return unknown_id(error, id);
    return sd_bus_reply_method_return(message, "");
  }

  static int event_group(sd_bus_message* message, void* data, sd_bus_error*) {
    State& s = of(data);
    std::vector<std::int32_t> errors;
    int r = sd_bus_message_enter_container(message, 'a', "(isvu)");
    if (r < 0) return r;
    while ((r = sd_bus_message_enter_container(message, 'r', "isvu")) > 0) {
      std::int32_t id = 0;
      const char* kind = nullptr;
      if ((r = sd_bus_message_read(message, "is", &id, &kind)) < 0) return r;
      const std::string event_kind = kind;
      if ((r = sd_bus_message_skip(message, "vu")) < 0) return r;
      if ((r = sd_bus_message_exit_container(message)) < 0) return r;
      if (!click(s, id, event_kind)) errors.push_back(id);
    }
    if (r < 0) return r;
    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(message, &reply);
    if (r >= 0) r = sd_bus_message_append_array(reply, 'i', errors.data(), errors.size() * sizeof(std::int32_t));
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
  }

  // Whether the owner will change the submenu of `id`; none for an unknown id.
  static std::optional<bool> about_to_show(State& s, std::int32_t id) {
    if (id != 0 && find_item(s.served->rows, id) == nullptr) return std::nullopt;
    if (!s.requests.about_to_show) return false;
    return guarded("AboutToShow", [&] { return s.requests.about_to_show(id); });
  }

  static int about_to_show_one(sd_bus_message* message, void* data, sd_bus_error* error) {
    State& s = of(data);
    std::int32_t id = 0;
    const int r = sd_bus_message_read(message, "i", &id);
    if (r < 0) return r;
    const std::optional<bool> update = about_to_show(s, id);
    if (!update) return unknown_id(error, id);
    return sd_bus_reply_method_return(message, "b", *update ? 1 : 0);
  }

  static int about_to_show_group(sd_bus_message* message, void* data, sd_bus_error*) {
    State& s = of(data);
    std::vector<std::int32_t> updates;
    std::vector<std::int32_t> errors;
    int r = sd_bus_message_enter_container(message, 'a', "i");
    if (r < 0) return r;
    std::int32_t id = 0;
    while ((r = sd_bus_message_read(message, "i", &id)) > 0) {
      const std::optional<bool> update = about_to_show(s, id);
      if (!update) errors.push_back(id);
      else if (*update) updates.push_back(id);
    }
    if (r < 0) return r;
    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(message, &reply);
    if (r >= 0) r = sd_bus_message_append_array(reply, 'i', updates.data(), updates.size() * sizeof(std::int32_t));
    if (r >= 0) r = sd_bus_message_append_array(reply, 'i', errors.data(), errors.size() * sizeof(std::int32_t));
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
  }

  // A watcher that starts after the item (the panel restarted) learns of it again.
  static int watcher_appeared(sd_bus_message* message, void* data, sd_bus_error*) {
    const char* name = nullptr;
    const char* old_owner = nullptr;
    const char* new_owner = nullptr;
    if (sd_bus_message_read(message, "sss", &name, &old_owner, &new_owner) < 0) return 0;
    if (new_owner != nullptr && *new_owner != '\0') of(data).register_with_watcher();
    return 0;
  }
};

namespace {

constexpr sd_bus_vtable kItemVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", Callbacks::item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", Callbacks::item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", Callbacks::item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", Callbacks::item_property, 0, 0),
    SD_BUS_PROPERTY("WindowId", "i", Callbacks::item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "s", Callbacks::item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconName", "s", Callbacks::item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", Callbacks::item_property, 0, 0),
    SD_BUS_PROPERTY("OverlayIconName", "s", Callbacks::item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", Callbacks::item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconName", "s", Callbacks::item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", Callbacks::item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionMovieName", "s", Callbacks::item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", Callbacks::item_property, 0, 0),
    SD_BUS_PROPERTY("ItemIsMenu", "b", Callbacks::item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Menu", "o", Callbacks::item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("XAyatanaLabel", "s", Callbacks::item_property, 0, 0),
    SD_BUS_PROPERTY("XAyatanaLabelGuide", "s", Callbacks::item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("ContextMenu", "ii", "", Callbacks::ignore, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Activate", "ii", "", Callbacks::activate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", Callbacks::ignore, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Scroll", "is", "", Callbacks::ignore, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
    SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_SIGNAL("XAyatanaNewLabel", "ss", 0),
    SD_BUS_VTABLE_END,
};

constexpr sd_bus_vtable kMenuVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", Callbacks::menu_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("TextDirection", "s", Callbacks::menu_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", Callbacks::menu_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "as", Callbacks::menu_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", Callbacks::get_layout, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", Callbacks::get_group_properties,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetProperty", "is", "v", Callbacks::get_property, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Event", "isvu", "", Callbacks::event, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", Callbacks::event_group, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShow", "i", "b", Callbacks::about_to_show_one, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", Callbacks::about_to_show_group, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
    SD_BUS_VTABLE_END,
};

}  // namespace

base::Result<std::unique_ptr<StatusNotifierItem>> StatusNotifierItem::install(std::string id, std::string title,
                                                                              Snapshot first, Requests requests) {
  auto state = std::make_unique<State>();
  state->id = std::move(id);
  state->title = std::move(title);
  state->requests = std::move(requests);
  state->served = std::make_shared<const Snapshot>(std::move(first));

  int r = sd_bus_open_user(&state->bus);
  if (r < 0) {
    state->bus = nullptr;
    return std::unexpected(unavailable(std::string("no session bus: ") + std::strerror(-r)));
  }
  sd_bus_set_method_call_timeout(state->bus, kCallTimeoutUs);

  sd_bus_error error = SD_BUS_ERROR_NULL;
  int host = 0;
  r = sd_bus_get_property_trivial(state->bus, kWatcherName, kWatcherPath, kWatcherInterface,
                                  "IsStatusNotifierHostRegistered", &error, 'b', &host);
  if (r < 0) {
    const bool absent = sd_bus_error_has_names(&error, SD_BUS_ERROR_SERVICE_UNKNOWN, SD_BUS_ERROR_NAME_HAS_NO_OWNER);
    std::string cause = absent ? std::string("no StatusNotifierWatcher on the session bus")
                               : "the StatusNotifierWatcher did not answer: " + bus_error_text(error, r);
    sd_bus_error_free(&error);
    return std::unexpected(unavailable(std::move(cause)));
  }
  sd_bus_error_free(&error);
  if (host == 0) return std::unexpected(unavailable("no StatusNotifierHost is registered with the watcher"));

  // The objects come first: the watcher may ask for them the moment it hears the name.
  State* raw = state.get();
  sd_bus_slot* slot = nullptr;
  if ((r = sd_bus_add_object_vtable(raw->bus, &slot, kItemPath, kItemInterface, kItemVtable, raw)) >= 0) {
    raw->slots.push_back(slot);
    r = sd_bus_add_object_vtable(raw->bus, &slot, kMenuPath, kMenuInterface, kMenuVtable, raw);
    if (r >= 0) raw->slots.push_back(slot);
  }
  if (r < 0) return std::unexpected(unavailable(std::string("could not export the item: ") + std::strerror(-r)));

  raw->name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  if ((r = sd_bus_request_name(raw->bus, raw->name.c_str(), 0)) < 0)
    return std::unexpected(unavailable("could not take the name " + raw->name + ": " + std::strerror(-r)));

  const std::string match = std::string("type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                                        "member='NameOwnerChanged',arg0='") + kWatcherName + "'";
  if (sd_bus_add_match(raw->bus, &slot, match.c_str(), Callbacks::watcher_appeared, raw) >= 0) raw->slots.push_back(slot);

  if ((r = raw->register_with_watcher()) < 0)
    return std::unexpected(unavailable(std::string("could not ask the watcher to show the item: ") + std::strerror(-r)));

  raw->wake = base::Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!raw->wake) return std::unexpected(base::errno_report("could not make the tray's wake-up"));
  // The bus belongs to this thread from here on.
  auto thread = base::try_spawn("tavrin-tray", [raw] { raw->run(); });
  if (!thread) return std::unexpected(std::move(thread.error()));
  raw->thread = std::move(*thread);
  return std::unique_ptr<StatusNotifierItem>(new StatusNotifierItem(std::move(state)));
}

StatusNotifierItem::StatusNotifierItem(std::unique_ptr<State> state) : state_(std::move(state)) {}

StatusNotifierItem::~StatusNotifierItem() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->poke();
  if (state_->thread.joinable()) state_->thread.join();
}

void StatusNotifierItem::publish(Snapshot next) {
  {
    std::lock_guard lock(state_->mutex);
    state_->pending = std::move(next);
  }
  state_->poke();
}

const std::string& StatusNotifierItem::bus_name() const { return state_->name; }

}  // namespace platform::status_notifier
