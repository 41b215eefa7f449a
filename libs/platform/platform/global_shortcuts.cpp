#include "platform/global_shortcuts.hpp"

#include <systemd/sd-bus.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <cstring>
#include <mutex>

#include "platform/user_bus.hpp"
#include "platform/x11_connection.hpp"

namespace platform::global_shortcuts {

namespace {

constexpr const char* kService = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kRequest = "org.freedesktop.portal.Request";
constexpr std::uint64_t kCallTimeoutUs = 10'000'000;
constexpr std::uint64_t kWaitUs = 100'000;
// The portal asks the user before it answers a bind: the wait is long, and a stop ends it.
constexpr int kResponseTurns = 3000;  // of kWaitUs: five minutes

// A request's Response, once it came: the message, kept until the waiter has read it.
struct Waiting {
  std::string expected;  // the request's path the token gives
  std::string handle;    // the path the call answered, should the portal have chosen another
  sd_bus_message* response = nullptr;
  ~Waiting() { sd_bus_message_unref(response); }
};

int on_response(sd_bus_message* m, void* data, sd_bus_error*) {
  auto* w = static_cast<Waiting*>(data);
  const char* path = sd_bus_message_get_path(m);
  if (path == nullptr || w->response != nullptr || (path != w->expected && path != w->handle)) return 0;
  w->response = sd_bus_message_ref(m);
  return 0;
}

std::string request_path(sd_bus* bus, const std::string& token) {
  const char* unique = nullptr;
  if (sd_bus_get_unique_name(bus, &unique) < 0 || unique == nullptr) return {};
  std::string sender = unique[0] == ':' ? unique + 1 : unique;
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  return std::string(kPath) + "/request/" + sender + "/" + token;
}

int append_string_option(sd_bus_message* m, const char* key, const std::string& value) {
  int r = sd_bus_message_open_container(m, 'e', "sv");
  if (r >= 0) r = sd_bus_message_append(m, "s", key);
  if (r >= 0) r = sd_bus_message_append(m, "v", "s", value.c_str());
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

// Reads one a(sa{sv}) list of shortcuts, as BindShortcuts' results and ShortcutsChanged carry it.
std::vector<Bound> read_shortcuts(sd_bus_message* m) {
  std::vector<Bound> out;
  if (sd_bus_message_enter_container(m, 'a', "(sa{sv})") <= 0) return out;
  while (sd_bus_message_enter_container(m, 'r', "sa{sv}") > 0) {
    const char* id = nullptr;
    Bound bound;
    if (sd_bus_message_read(m, "s", &id) < 0) break;
    bound.id = id != nullptr ? id : "";
    if (sd_bus_message_enter_container(m, 'a', "{sv}") > 0) {
      while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* key = nullptr;
        const char* text = nullptr;
        if (sd_bus_message_read(m, "s", &key) < 0) break;
        const bool wanted = key != nullptr && (std::strcmp(key, "description") == 0 || std::strcmp(key, "trigger_description") == 0);
        if (wanted && sd_bus_message_read(m, "v", "s", &text) >= 0) {
          (std::strcmp(key, "description") == 0 ? bound.description : bound.trigger) = text != nullptr ? text : "";
        } else if (sd_bus_message_skip(m, "v") < 0) {
          break;
        }
        sd_bus_message_exit_container(m);
      }
      sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
    out.push_back(std::move(bound));
  }
  sd_bus_message_exit_container(m);
  return out;
}

// The results of a Response: its code, then the a{sv} entered; returns the code, or -1.
int enter_results(sd_bus_message* m) {
  std::uint32_t code = 2;
  if (sd_bus_message_read(m, "u", &code) < 0) return -1;
  if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return -1;
  return static_cast<int>(code);
}

}  // namespace

struct Session::State {
  std::vector<Shortcut> shortcuts;
  Events events;
  std::atomic<bool> configure_asked{false};
  std::atomic<bool> bound{false};
  std::uint32_t version = 0;
  std::string session;  // the portal's session object, once created
  std::uint64_t token = 0;

  void fail(const std::string& why) const {
    if (events.failed) events.failed(why);
  }

  // Sends `call` (whose options carry `token`) and waits for its Response; null on a failure or
  // a stop.
  sd_bus_message* await(sd_bus* bus, sd_bus_message* call, const std::string& token, const std::stop_token& stop,
                        Waiting& waiting) {
    waiting.expected = request_path(bus, token);
    sd_bus_slot* slot = nullptr;
    if (sd_bus_match_signal(bus, &slot, nullptr, nullptr, kRequest, "Response", on_response, &waiting) < 0) return nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call(bus, call, kCallTimeoutUs, &error, &reply);
    if (r < 0) {
      fail(error.message != nullptr ? error.message : std::strerror(-r));
      sd_bus_error_free(&error);
      sd_bus_slot_unref(slot);
      return nullptr;
    }
    const char* handle = nullptr;
    if (sd_bus_message_read(reply, "o", &handle) >= 0 && handle != nullptr) waiting.handle = handle;
    sd_bus_message_unref(reply);
    for (int turn = 0; waiting.response == nullptr && turn < kResponseTurns && !stop.stop_requested(); ++turn) {
      const int processed = sd_bus_process(bus, nullptr);
      if (processed < 0) break;
      if (processed == 0) sd_bus_wait(bus, kWaitUs);
    }
    sd_bus_slot_unref(slot);
    if (waiting.response == nullptr && !stop.stop_requested()) fail("the desktop portal did not answer");
    return waiting.response;
  }

  std::string next_token() { return "tavrin_" + std::to_string(getpid()) + "_" + std::to_string(++token); }

  bool create_session(sd_bus* bus, const std::stop_token& stop) {
    const std::string token = next_token();
    sd_bus_message* call = nullptr;
    int r = sd_bus_message_new_method_call(bus, &call, kService, kPath, kInterface, "CreateSession");
    if (r >= 0) r = sd_bus_message_open_container(call, 'a', "{sv}");
    if (r >= 0) r = append_string_option(call, "handle_token", token);
    if (r >= 0) r = append_string_option(call, "session_handle_token", kSessionToken);
    if (r >= 0) r = sd_bus_message_close_container(call);
    Waiting waiting;
    sd_bus_message* response = r >= 0 ? await(bus, call, token, stop, waiting) : nullptr;
    sd_bus_message_unref(call);
    if (response == nullptr) return false;
    const int code = enter_results(response);
    while (code == 0 && sd_bus_message_enter_container(response, 'e', "sv") > 0) {
      const char* key = nullptr;
      const char* value = nullptr;
      if (sd_bus_message_read(response, "s", &key) < 0) break;
      // The documentation says a string; some portals send the object path itself.
      const bool handle = key != nullptr && std::strcmp(key, "session_handle") == 0;
      if (handle && (sd_bus_message_read(response, "v", "s", &value) >= 0 || sd_bus_message_read(response, "v", "o", &value) >= 0)) {
        if (value != nullptr) session = value;
      } else if (sd_bus_message_skip(response, "v") < 0) {
        break;
      }
      sd_bus_message_exit_container(response);
    }
    if (session.empty()) fail(code == 0 ? "the desktop portal gave no session" : "the desktop refused a shortcuts session");
    return !session.empty();
  }

  bool bind(sd_bus* bus, const std::stop_token& stop) {
    const std::string token = next_token();
    sd_bus_message* call = nullptr;
    int r = sd_bus_message_new_method_call(bus, &call, kService, kPath, kInterface, "BindShortcuts");
    if (r >= 0) r = sd_bus_message_append(call, "o", session.c_str());
    if (r >= 0) r = sd_bus_message_open_container(call, 'a', "(sa{sv})");
    for (const Shortcut& shortcut : shortcuts) {
      if (r >= 0) r = sd_bus_message_open_container(call, 'r', "sa{sv}");
      if (r >= 0) r = sd_bus_message_append(call, "s", shortcut.id.c_str());
      if (r >= 0) r = sd_bus_message_open_container(call, 'a', "{sv}");
      if (r >= 0) r = append_string_option(call, "description", shortcut.description);
      if (r >= 0 && !shortcut.preferred_trigger.empty()) r = append_string_option(call, "preferred_trigger", shortcut.preferred_trigger);
      if (r >= 0) r = sd_bus_message_close_container(call);
      if (r >= 0) r = sd_bus_message_close_container(call);
    }
    if (r >= 0) r = sd_bus_message_close_container(call);
    if (r >= 0) r = sd_bus_message_append(call, "s", "");
    if (r >= 0) r = sd_bus_message_open_container(call, 'a', "{sv}");
    if (r >= 0) r = append_string_option(call, "handle_token", token);
    if (r >= 0) r = sd_bus_message_close_container(call);
    Waiting waiting;
    sd_bus_message* response = r >= 0 ? await(bus, call, token, stop, waiting) : nullptr;
    sd_bus_message_unref(call);
    if (response == nullptr) return false;
    const int code = enter_results(response);
    if (code != 0) {
      fail("the desktop did not bind the shortcuts");
      return false;
    }
    std::vector<Bound> granted;
    while (sd_bus_message_enter_container(response, 'e', "sv") > 0) {
      const char* key = nullptr;
      if (sd_bus_message_read(response, "s", &key) < 0) break;
      if (key != nullptr && std::strcmp(key, "shortcuts") == 0 && sd_bus_message_enter_container(response, 'v', "a(sa{sv})") > 0) {
        granted = read_shortcuts(response);
        sd_bus_message_exit_container(response);
      } else if (sd_bus_message_skip(response, "v") < 0) {
        break;
      }
      sd_bus_message_exit_container(response);
    }
    bound.store(true);
    if (events.changed) events.changed(granted);
    return true;
  }

  // Activated and Deactivated: (o session, s id, t timestamp, a{sv} options).
  static int on_activation(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<State*>(data);
    const char* path = nullptr;
    const char* id = nullptr;
    std::uint64_t timestamp = 0;
    if (sd_bus_message_read(m, "ost", &path, &id, &timestamp) < 0 || path == nullptr || id == nullptr) return 0;
    if (path != self->session || !self->events.activated) return 0;
    self->events.activated(id, std::strcmp(sd_bus_message_get_member(m), "Activated") == 0, timestamp);
    return 0;
  }

  static int on_changed(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<State*>(data);
    const char* path = nullptr;
    if (sd_bus_message_read(m, "o", &path) < 0 || path == nullptr || path != self->session) return 0;
    const auto shortcuts = read_shortcuts(m);
    if (self->events.changed) self->events.changed(shortcuts);
    return 0;
  }

  void configure_now(sd_bus* bus) {
    sd_bus_message* call = nullptr;
    int r = sd_bus_message_new_method_call(bus, &call, kService, kPath, kInterface, "ConfigureShortcuts");
    if (r >= 0) r = sd_bus_message_append(call, "os", session.c_str(), "");
    if (r >= 0) r = sd_bus_message_append(call, "a{sv}", 0);
    if (r >= 0) r = sd_bus_call(bus, call, kCallTimeoutUs, nullptr, nullptr);
    sd_bus_message_unref(call);
  }

  void run(const std::stop_token& stop) {
    UserBus bus;
    if (bus.bus == nullptr) return fail("no session bus answers");
    sd_bus_get_property_trivial(bus.bus, kService, kPath, kInterface, "version", nullptr, 'u', &version);
    // The signals are matched before the session exists: a press right after the bind is kept.
    sd_bus_slot* activated = nullptr;
    sd_bus_slot* deactivated = nullptr;
    sd_bus_slot* changed = nullptr;
    sd_bus_match_signal(bus.bus, &activated, kService, nullptr, kInterface, "Activated", on_activation, this);
    sd_bus_match_signal(bus.bus, &deactivated, kService, nullptr, kInterface, "Deactivated", on_activation, this);
    sd_bus_match_signal(bus.bus, &changed, kService, nullptr, kInterface, "ShortcutsChanged", on_changed, this);
    if (create_session(bus.bus, stop) && bind(bus.bus, stop)) {
      while (!stop.stop_requested()) {
        if (configure_asked.exchange(false)) configure_now(bus.bus);
        const int processed = sd_bus_process(bus.bus, nullptr);
        if (processed < 0) break;
        if (processed == 0) sd_bus_wait(bus.bus, kWaitUs);
      }
    }
    if (!session.empty()) {
      sd_bus_call_method(bus.bus, kService, session.c_str(), "org.freedesktop.portal.Session", "Close", nullptr, nullptr, "");
    }
    sd_bus_slot_unref(activated);
    sd_bus_slot_unref(deactivated);
    sd_bus_slot_unref(changed);
  }
};

Session::Session(std::vector<Shortcut> shortcuts, Events events) : state_(std::make_shared<State>()) {
  state_->shortcuts = std::move(shortcuts);
  state_->events = std::move(events);
  thread_ = std::jthread([state = state_](std::stop_token stop) { state->run(stop); });
}

Session::~Session() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

bool Session::configure() {
  if (!state_->bound.load() || state_->version < 2) return false;
  state_->configure_asked.store(true);
  return true;
}

std::string trigger_of(bool control, bool alt, bool shift, bool logo, const std::string& keysym) {
  std::string out;
  const auto add = [&out](std::string_view part) {
    if (part.empty()) return;
    if (!out.empty()) out += '+';
    out += part;
  };
  if (control) add("CTRL");
  if (alt) add("ALT");
  if (shift) add("SHIFT");
  if (logo) add("LOGO");
  add(keysym);
  return out;
}

std::optional<std::string> keysym_name(std::uint16_t virtual_key) {
  const auto name = x11::xkb_name_of(virtual_key);
  if (!name) return std::nullopt;
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (context == nullptr) return std::nullopt;
  const xkb_rule_names rules{nullptr, "pc105", "us", nullptr, nullptr};
  xkb_keymap* keymap = xkb_keymap_new_from_names(context, &rules, XKB_KEYMAP_COMPILE_NO_FLAGS);
  std::optional<std::string> out;
  if (keymap != nullptr) {
    const xkb_keycode_t code = xkb_keymap_key_by_name(keymap, std::string(*name).c_str());
    const xkb_keysym_t* syms = nullptr;
    if (code != XKB_KEYCODE_INVALID && xkb_keymap_key_get_syms_by_level(keymap, code, 0, 0, &syms) >= 1) {
      char buffer[64];
      if (xkb_keysym_get_name(syms[0], buffer, sizeof buffer) > 0) out = buffer;
    }
    xkb_keymap_unref(keymap);
  }
  xkb_context_unref(context);
  return out;
}

}  // namespace platform::global_shortcuts
