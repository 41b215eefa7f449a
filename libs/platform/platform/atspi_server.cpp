#include "platform/atspi_server.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <errno.h>  // program_invocation_short_name
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "base/fd.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "base/unicode_text.hpp"
#include "platform/a11y_status.hpp"
#include "platform/atspi_app.hpp"
#include "platform/user_bus.hpp"

namespace platform::atspi_server {

namespace {

// The cache clients ask for first; they read each object themselves when it holds nothing. A
// client that keeps it asks nothing more until an event says the application changed, so asking
// for it counts as a client's call: the windows publish and the application's children follow.
int get_items(sd_bus_message* m, void* data, sd_bus_error*) {
  app_of(data).note_caller(m);
  return sd_bus_reply_method_return(m, "a((so)(so)(so)iiassusau)", 0);
}

const sd_bus_vtable kCacheVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("GetItems", "", "a((so)(so)(so)iiassusau)", get_items, kUnprivileged),
    SD_BUS_SIGNAL("AddAccessible", "((so)(so)(so)iiassusau)", 0),
    SD_BUS_SIGNAL("RemoveAccessible", "(so)", 0),
    SD_BUS_VTABLE_END,
};

int enabled_changed(sd_bus_message* m, void* data, sd_bus_error*) {
  App& app = app_of(data);
  const char* interface = nullptr;
  if (sd_bus_message_read(m, "s", &interface) < 0 || std::string_view(interface) != "org.a11y.Status") return 0;
  if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return 0;
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* name = nullptr;
    if (sd_bus_message_read(m, "s", &name) < 0) return 0;
    if (std::string_view(name) == "IsEnabled") {
      int on = 0;
      if (sd_bus_message_read(m, "v", "b", &on) >= 0) app.follow_enabled(on != 0);
    } else {
      sd_bus_message_skip(m, "v");
    }
    sd_bus_message_exit_container(m);
  }
  return 0;
}

// The accessibility bus's address from the launcher, which is not started for this.
std::optional<std::string> bus_address(sd_bus* session) {
  sd_bus_message* call = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  std::optional<std::string> out;
  if (sd_bus_message_new_method_call(session, &call, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress") >= 0 &&
      sd_bus_message_set_auto_start(call, 0) >= 0 && sd_bus_call(session, call, kCallTimeoutUs, &error, &reply) >= 0) {
    const char* address = nullptr;
    if (sd_bus_message_read(reply, "s", &address) >= 0 && address != nullptr && *address != '\0') out = address;
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(call);
  return out;
}

std::shared_ptr<App> start(const std::string& toolkit, const std::string& version, std::string& why) {
  auto app = std::make_shared<App>();
  app->toolkit = toolkit;
  app->version = version;
  if (sd_bus_open_user(&app->session) < 0) {
    app->session = nullptr;
    why = "no session bus";
    return nullptr;
  }
  sd_bus_set_method_call_timeout(app->session, kCallTimeoutUs);
  const auto address = bus_address(app->session);
  if (!address) {
    why = "no accessibility bus";
    return nullptr;
  }
  if (sd_bus_new(&app->bus) < 0) {
    app->bus = nullptr;
    return nullptr;
  }
  if (sd_bus_set_address(app->bus, address->c_str()) < 0 || sd_bus_set_bus_client(app->bus, 1) < 0 ||
      sd_bus_start(app->bus) < 0) {
    why = "the accessibility bus does not answer";
    return nullptr;
  }
  sd_bus_set_method_call_timeout(app->bus, kCallTimeoutUs);
  // Without a registry nobody would find the application. The accessibility bus starts it on
  // first use, which may take a moment on a desktop that has had no client yet.
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  sd_bus_message* started = nullptr;
  if (sd_bus_message* call = nullptr; sd_bus_message_new_method_call(app->bus, &call, "org.freedesktop.DBus",
                                                                      "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                                      "StartServiceByName") >= 0) {
    if (sd_bus_message_append(call, "su", kRegistry, 0U) >= 0) sd_bus_call(app->bus, call, kStartTimeoutUs, &error, &started);
    sd_bus_message_unref(call);
  }
  sd_bus_message_unref(started);
  sd_bus_error_free(&error);
  const char* owner = nullptr;
  const int r = sd_bus_call_method(app->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "GetNameOwner", &error, &reply, "s", kRegistry);
  if (r >= 0 && sd_bus_message_read(reply, "s", &owner) >= 0 && owner != nullptr) app->registry_owner = owner;
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  if (app->registry_owner.empty()) {
    why = "no accessibility registry";
    return nullptr;
  }
  const char* unique = nullptr;
  if (sd_bus_get_unique_name(app->bus, &unique) < 0 || unique == nullptr) return nullptr;
  app->unique = unique;

  App* raw = app.get();
  sd_bus_slot* slot = nullptr;
  const sd_bus_vtable* tables[] = {kAccessibleVtable, kApplicationVtable, kComponentVtable, kActionVtable,
                                   kTextVtable,       kEditableVtable,    kValueVtable};
  const char* names[] = {kAccessible, kApplication, kComponent, kAction, kText, kEditable, kValue};
  for (std::size_t i = 0; i < std::size(tables); ++i) {
    if (sd_bus_add_fallback_vtable(raw->bus, &slot, kPrefix, names[i], tables[i], find, raw) < 0) return nullptr;
    raw->slots.push_back(slot);
  }
  if (sd_bus_add_node_enumerator(raw->bus, &slot, kPrefix, enumerate, raw) >= 0) raw->slots.push_back(slot);
  if (sd_bus_add_object_vtable(raw->bus, &slot, "/org/a11y/atspi/cache", "org.a11y.atspi.Cache", kCacheVtable, raw) >= 0) {
    raw->slots.push_back(slot);
  }
  if (sd_bus_add_match(raw->session, &slot,
                       "type='signal',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',"
                       "path='/org/a11y/bus'",
                       enabled_changed, raw) >= 0) {
    raw->slots.push_back(slot);
  }
  raw->enabled = platform::a11y_status::toolkit_accessibility().value_or(false);
  if (raw->enabled) raw->embed();
  raw->wake = base::Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!raw->wake) return nullptr;
  auto thread = base::try_spawn("kivra-a11y", [raw] { raw->run(); });
  if (!thread) return nullptr;
  raw->thread = std::move(*thread);
  return app;
}

std::mutex g_app_mutex;
std::weak_ptr<App> g_app;

class WindowRegistration final : public Registration {
 public:
  WindowRegistration(std::shared_ptr<App> app, int slot) : app_(std::move(app)), slot_(slot) {}
  ~WindowRegistration() override {
    {
      std::lock_guard lock(app_->mutex);
      app_->windows.erase(slot_);
      std::erase_if(app_->pending, [&](const auto& p) { return p.first == slot_; });
    }
    app_->poke();
    std::lock_guard guard(g_app_mutex);
    if (app_.use_count() == 1) {
      {
        std::lock_guard lock(app_->mutex);
        app_->stopping = true;
      }
      app_->poke();
      if (app_->thread.joinable()) app_->thread.join();
    }
  }
  void publish(Window window) override {
    {
      std::lock_guard lock(app_->mutex);
      app_->pending.emplace_back(slot_, std::make_shared<const Window>(std::move(window)));
    }
    app_->poke();
  }
  void focus(bool focused) override {
    {
      std::lock_guard lock(app_->mutex);
      app_->pending_focus.emplace_back(slot_, focused);
    }
    app_->poke();
  }

 private:
  std::shared_ptr<App> app_;
  int slot_;
};

}  // namespace

std::unique_ptr<Registration> add_window(const std::string& toolkit, const std::string& version, Handlers handlers,
                                         std::string* why) {
  std::shared_ptr<App> app;
  {
    std::lock_guard guard(g_app_mutex);
    app = g_app.lock();
    if (!app) {
      std::string cause = "the accessibility service could not be reached";
      app = start(toolkit, version, cause);
      if (!app) {
        if (why != nullptr) *why = std::move(cause);
        return nullptr;
      }
      g_app = app;
    }
  }
  std::lock_guard lock(app->mutex);
  const int slot = app->next_slot++;
  const bool activated = app->activated;
  auto& entry = app->windows[slot];
  entry.handlers = std::move(handlers);
  // A window added after a client asked is wanted at once.
  if (activated && entry.handlers.activated) entry.handlers.activated();
  return std::make_unique<WindowRegistration>(std::move(app), slot);
}

const char* role_name(std::uint32_t role) {
  // AtspiRole's words in its numbering, as atspi_role_get_name gives them.
  static constexpr const char* kNames[] = {
    "invalid", "accelerator label", "alert", "animation", "arrow", "calendar",
    "canvas", "check box", "check menu item", "color chooser", "column header", "combo box",
    "date editor", "desktop icon", "desktop frame", "dial", "dialog", "directory pane",
    "drawing area", "file chooser", "filler", "focus traversable", "font chooser", "frame",
    "glass pane", "html container", "icon", "image", "internal frame", "label",
    "layered pane", "list", "list item", "menu", "menu bar", "menu item",
    "option pane", "page tab", "page tab list", "panel", "password text", "popup menu",
    "progress bar", "push button", "radio button", "radio menu item", "root pane", "row header",
    "scroll bar", "scroll pane", "separator", "slider", "spin button", "split pane",
    "status bar", "table", "table cell", "table column header", "table row header", "tearoff menu item",
    "terminal", "text", "toggle button", "tool bar", "tool tip", "tree",
    "tree table", "unknown", "viewport", "window", "extended", "header",
    "footer", "paragraph", "ruler", "application", "autocomplete", "editbar",
    "embedded", "entry", "chart", "caption", "document frame", "heading",
    "page", "section", "redundant object", "form", "link", "input method window",
    "table row", "tree item", "document spreadsheet", "document presentation", "document text", "document web",
    "document email", "comment", "list box", "grouping", "image map", "notification",
    "info bar", "level bar", "title bar", "block quote", "audio", "video",
    "definition", "article", "landmark", "log", "marquee", "math",
    "rating", "timer", "static", "math fraction", "math root", "subscript",
    "superscript", "description list", "description term", "description value", "footnote", "content deletion",
    "content insertion", "mark", "suggestion", "push button menu",
  };
  return role < std::size(kNames) ? kNames[role] : "unknown";
}

}  // namespace platform::atspi_server
