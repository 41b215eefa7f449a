#include "support/tray_host.hpp"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "base/thread.hpp"

namespace support {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";

sd_bus* connect(const std::string& address) {
  sd_bus* bus = nullptr;
  sd_bus_new(&bus);
  sd_bus_set_address(bus, address.c_str());
  sd_bus_set_bus_client(bus, 1);
  if (sd_bus_start(bus) < 0) {
    sd_bus_flush_close_unref(bus);
    throw std::runtime_error("could not connect to the test bus " + address);
  }
  return bus;
}

// One variant's value as text; the reader stands after it.
std::string read_variant(sd_bus_message* m) {
  char type = 0;
  const char* contents = nullptr;
  if (sd_bus_message_peek_type(m, &type, &contents) <= 0 || contents == nullptr) return "?";
  const std::string signature = contents;
  std::string out;
  if (sd_bus_message_enter_container(m, 'v', contents) < 0) return "?";
  if (signature == "s") {
    const char* s = nullptr;
    sd_bus_message_read(m, "s", &s);
    out = s != nullptr ? s : "";
  } else if (signature == "b") {
    int b = 0;
    sd_bus_message_read(m, "b", &b);
    out = b != 0 ? "true" : "false";
  } else if (signature == "aas") {
    sd_bus_message_enter_container(m, 'a', "as");
    bool first_list = true;
    while (sd_bus_message_enter_container(m, 'a', "s") > 0) {
      if (!first_list) out += " ";
      first_list = false;
      const char* s = nullptr;
      bool first = true;
      while (sd_bus_message_read(m, "s", &s) > 0) {
        if (!first) out += "+";
        first = false;
        out += s;
      }
      sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
  } else {
    sd_bus_message_skip(m, contents);
    out = "<" + signature + ">";
  }
  sd_bus_message_exit_container(m);
  return out;
}

std::map<std::string, std::string> read_properties(sd_bus_message* m) {
  std::map<std::string, std::string> out;
  if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return out;
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* name = nullptr;
    sd_bus_message_read(m, "s", &name);
    const std::string key = name != nullptr ? name : "";
    out[key] = read_variant(m);
    sd_bus_message_exit_container(m);
  }
  sd_bus_message_exit_container(m);
  return out;
}

TrayMenuNode read_node(sd_bus_message* m) {
  TrayMenuNode node;
  sd_bus_message_read(m, "i", &node.id);
  node.properties = read_properties(m);
  if (sd_bus_message_enter_container(m, 'a', "v") < 0) return node;
  while (sd_bus_message_enter_container(m, 'v', "(ia{sv}av)") > 0) {
    sd_bus_message_enter_container(m, 'r', "ia{sv}av");
    node.children.push_back(read_node(m));
    sd_bus_message_exit_container(m);
    sd_bus_message_exit_container(m);
  }
  sd_bus_message_exit_container(m);
  return node;
}

std::string describe_signal(sd_bus_message* m) {
  std::string text = sd_bus_message_get_member(m);
  const std::string member = text;
  if (member == "NewStatus") {
    const char* s = nullptr;
    sd_bus_message_read(m, "s", &s);
    text += std::string(" ") + (s != nullptr ? s : "");
  } else if (member == "XAyatanaNewLabel") {
    const char* label = nullptr;
    const char* guide = nullptr;
    sd_bus_message_read(m, "ss", &label, &guide);
    text += std::string(" ") + (label != nullptr ? label : "");
  } else if (member == "LayoutUpdated") {
    std::uint32_t revision = 0;
    std::int32_t parent = 0;
    sd_bus_message_read(m, "ui", &revision, &parent);
    text += " " + std::to_string(revision) + " " + std::to_string(parent);
  } else if (member == "ItemsPropertiesUpdated") {
    sd_bus_message_enter_container(m, 'a', "(ia{sv})");
    while (sd_bus_message_enter_container(m, 'r', "ia{sv}") > 0) {
      std::int32_t id = 0;
      sd_bus_message_read(m, "i", &id);
      text += " " + std::to_string(id) + "{";
      bool first = true;
      for (const auto& [name, value] : read_properties(m)) {
        if (!first) text += ",";
        first = false;
        text += name + "=" + value;
      }
      text += "}";
      sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
    sd_bus_message_enter_container(m, 'a', "(ias)");
    while (sd_bus_message_enter_container(m, 'r', "ias") > 0) {
      std::int32_t id = 0;
      sd_bus_message_read(m, "i", &id);
      text += " -" + std::to_string(id) + "{";
      sd_bus_message_enter_container(m, 'a', "s");
      const char* name = nullptr;
      bool first = true;
      while (sd_bus_message_read(m, "s", &name) > 0) {
        if (!first) text += ",";
        first = false;
        text += name;
      }
      sd_bus_message_exit_container(m);
      text += "}";
      sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
  }
  return text;
}

}  // namespace

struct FakeStatusWatcher::Access {
  static int register_item(sd_bus_message* message, void* data, sd_bus_error*) {
    auto* self = static_cast<FakeStatusWatcher*>(data);
    const char* name = nullptr;
    if (sd_bus_message_read(message, "s", &name) < 0) return -EINVAL;
    const std::string item = name;
    if (self->reads_item_first_) {
      sd_bus_error error = SD_BUS_ERROR_NULL;
      char* id = nullptr;
      const int r = sd_bus_get_property_string(self->bus_, sd_bus_message_get_sender(message), "/StatusNotifierItem",
                                               kItemInterface, "Id", &error, &id);
      sd_bus_error_free(&error);
      std::lock_guard lock(self->mutex_);
      self->ids_read_.push_back(r >= 0 && id != nullptr ? id : "<error>");
      std::free(id);
    }
    {
      std::lock_guard lock(self->mutex_);
      self->registered_.push_back(item);
    }
    return sd_bus_reply_method_return(message, "");
  }
  static int host_registered(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* data,
                             sd_bus_error*) {
    return sd_bus_message_append(reply, "b", static_cast<FakeStatusWatcher*>(data)->host_registered_ ? 1 : 0);
  }
  static int items(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* data, sd_bus_error*) {
    auto* self = static_cast<FakeStatusWatcher*>(data);
    std::lock_guard lock(self->mutex_);
    int r = sd_bus_message_open_container(reply, 'a', "s");
    for (const auto& name : self->registered_)
      if (r >= 0) r = sd_bus_message_append(reply, "s", name.c_str());
    return r < 0 ? r : sd_bus_message_close_container(reply);
  }
};

namespace {

constexpr sd_bus_vtable kWatcherVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", FakeStatusWatcher::Access::register_item,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("IsStatusNotifierHostRegistered", "b", FakeStatusWatcher::Access::host_registered, 0, 0),
    SD_BUS_PROPERTY("RegisteredStatusNotifierItems", "as", FakeStatusWatcher::Access::items, 0, 0),
    SD_BUS_VTABLE_END,
};

}  // namespace

FakeStatusWatcher::FakeStatusWatcher(const std::string& address, bool host_registered, bool reads_item_first)
    : host_registered_(host_registered), reads_item_first_(reads_item_first) {
  bus_ = connect(address);
  if (sd_bus_add_object_vtable(bus_, nullptr, "/StatusNotifierWatcher", kWatcherInterface, kWatcherVtable, this) < 0 ||
      sd_bus_request_name(bus_, kWatcherName, 0) < 0) {
    sd_bus_flush_close_unref(bus_);
    throw std::runtime_error("the watcher stand-in could not take its name on " + address);
  }
  thread_ = base::spawn("watcher-standin", [this](std::stop_token stop) {
    while (!stop.stop_requested()) {
      if (sd_bus_process(bus_, nullptr) > 0) continue;
      sd_bus_wait(bus_, 50'000);
    }
  });
}

FakeStatusWatcher::~FakeStatusWatcher() {
  thread_.request_stop();
  thread_.join();
  sd_bus_flush_close_unref(bus_);
}

std::vector<std::string> FakeStatusWatcher::registered() {
  std::lock_guard lock(mutex_);
  return registered_;
}

std::vector<std::string> FakeStatusWatcher::ids_read() {
  std::lock_guard lock(mutex_);
  return ids_read_;
}

std::string TrayMenuNode::operator[](const std::string& name) const {
  const auto found = properties.find(name);
  return found == properties.end() ? std::string() : found->second;
}

struct TrayHostAccess {
  static int on_signal(sd_bus_message* message, void* data, sd_bus_error*) {
    static_cast<TrayHost*>(data)->signals_.push_back(describe_signal(message));
    return 0;
  }
};

TrayHost::TrayHost(const std::string& address, std::string item) : item_(std::move(item)) {
  bus_ = connect(address);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  const char* owner = nullptr;
  // sd-bus matches a signal's sender against the unique name it carries, so the match names that.
  if (sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                         &error, &reply, "s", item_.c_str()) < 0 ||
      sd_bus_message_read(reply, "s", &owner) < 0) {
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus_);
    throw std::runtime_error("no item holds " + item_);
  }
  const std::string match = std::string("type='signal',sender='") + owner + "'";
  sd_bus_message_unref(reply);
  sd_bus_add_match(bus_, nullptr, match.c_str(), TrayHostAccess::on_signal, this);
}

TrayHost::~TrayHost() { sd_bus_flush_close_unref(bus_); }

std::pair<std::uint32_t, TrayMenuNode> TrayHost::layout(std::int32_t parent) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  std::pair<std::uint32_t, TrayMenuNode> out{0, {}};
  if (sd_bus_call_method(bus_, item_.c_str(), "/MenuBar", kMenuInterface, "GetLayout", &error, &reply, "iias", parent,
                         -1, 0) >= 0) {
    sd_bus_message_read(reply, "u", &out.first);
    sd_bus_message_enter_container(reply, 'r', "ia{sv}av");
    out.second = read_node(reply);
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  return out;
}

bool TrayHost::click(std::int32_t id) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const int r = sd_bus_call_method(bus_, item_.c_str(), "/MenuBar", kMenuInterface, "Event", &error, nullptr, "isvu",
                                   id, "clicked", "i", 0, 0u);
  sd_bus_error_free(&error);
  return r >= 0;
}

std::optional<bool> TrayHost::about_to_show(std::int32_t id) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  std::optional<bool> out;
  if (sd_bus_call_method(bus_, item_.c_str(), "/MenuBar", kMenuInterface, "AboutToShow", &error, &reply, "i", id) >= 0) {
    int update = 0;
    if (sd_bus_message_read(reply, "b", &update) >= 0) out = update != 0;
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  return out;
}

bool TrayHost::activate() {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const int r = sd_bus_call_method(bus_, item_.c_str(), "/StatusNotifierItem", kItemInterface, "Activate", &error,
                                   nullptr, "ii", 0, 0);
  sd_bus_error_free(&error);
  return r >= 0;
}

std::string TrayHost::property(const std::string& name) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  std::string out = "<error>";
  if (sd_bus_call_method(bus_, item_.c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get", &error,
                         &reply, "ss", kItemInterface, name.c_str()) >= 0) {
    out = read_variant(reply);
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  return out;
}

std::vector<TrayPixmap> TrayHost::icon_pixmap() {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  std::vector<TrayPixmap> out;
  if (sd_bus_get_property(bus_, item_.c_str(), "/StatusNotifierItem", kItemInterface, "IconPixmap", &error, &reply,
                          "a(iiay)") >= 0) {
    sd_bus_message_enter_container(reply, 'a', "(iiay)");
    while (sd_bus_message_enter_container(reply, 'r', "iiay") > 0) {
      TrayPixmap pixmap;
      sd_bus_message_read(reply, "ii", &pixmap.width, &pixmap.height);
      const void* bytes = nullptr;
      std::size_t size = 0;
      sd_bus_message_read_array(reply, 'y', &bytes, &size);
      const auto* first = static_cast<const std::uint8_t*>(bytes);
      pixmap.argb.assign(first, first + size);
      out.push_back(std::move(pixmap));
      sd_bus_message_exit_container(reply);
    }
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  return out;
}

std::pair<std::string, std::string> TrayHost::tooltip() {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  std::pair<std::string, std::string> out;
  if (sd_bus_get_property(bus_, item_.c_str(), "/StatusNotifierItem", kItemInterface, "ToolTip", &error, &reply,
                          "(sa(iiay)ss)") >= 0) {
    const char* icon = nullptr;
    const char* title = nullptr;
    const char* text = nullptr;
    sd_bus_message_enter_container(reply, 'r', "sa(iiay)ss");
    sd_bus_message_read(reply, "s", &icon);
    sd_bus_message_skip(reply, "a(iiay)");
    sd_bus_message_read(reply, "ss", &title, &text);
    out = {title != nullptr ? title : "", text != nullptr ? text : ""};
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  return out;
}

void TrayHost::pump(std::chrono::milliseconds wait) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  bool extended = false;
  for (;;) {
    while (sd_bus_process(bus_, nullptr) > 0) {
    }
    const auto now = std::chrono::steady_clock::now();
    // The signals of one change come together: once the first is here, the rest get a moment.
    if (!signals_.empty() && !extended) {
      extended = true;
      deadline = now + std::chrono::milliseconds(150);
    }
    if (now >= deadline) return;
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
    sd_bus_wait(bus_, static_cast<std::uint64_t>(left.count()));
  }
}

std::vector<std::string> TrayHost::signals(std::chrono::milliseconds wait) {
  pump(wait);
  return std::exchange(signals_, {});
}

}  // namespace support
