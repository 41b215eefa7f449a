#include "platform/global_shortcuts.hpp"

#include <systemd/sd-bus.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include "base/log.hpp"
#include "platform/portal_request.hpp"
#include "platform/user_bus.hpp"
#include "platform/x11_connection.hpp"

namespace platform::global_shortcuts {

namespace {

using portal::kPath;
using portal::kService;
constexpr const char* kInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr std::uint64_t kWaitUs = 100'000;
// The portal asks the user before it answers a bind: the wait is long, and a stop ends it.
constexpr std::uint64_t kResponseLimitUs = 300'000'000;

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

}  // namespace

struct Session::State {
  std::vector<Shortcut> shortcuts;  // as last bound; the thread's own
  Events events;
  std::mutex wanted_mutex;
  std::optional<std::vector<Shortcut>> wanted;  // a bind asked for since, taken by the thread
  std::atomic<bool> configure_asked{false};
  std::atomic<bool> bound{false};
  std::uint32_t version = 0;
  std::string session;  // the portal's session object, once created
  std::uint64_t token = 0;

  // The desktop's list with every shortcut it left out added as unlisted, in the order asked.
  std::vector<Bound> with_unlisted(std::vector<Bound> listed) const {
    for (const Shortcut& asked : shortcuts) {
      const bool found = std::ranges::any_of(listed, [&asked](const Bound& b) { return b.id == asked.id; });
      if (!found) listed.push_back({asked.id, asked.description, "", true});
    }
    return listed;
  }

  void fail(const std::string& why) const {
    if (events.failed) events.failed(why);
  }

  // Sends `call` (whose options carry `token`) and waits for its Response; empty on a failure
  // or a stop. A failure is reported unless `quiet`.
  portal::Response await(sd_bus* bus, sd_bus_message* call, const std::string& token, const std::stop_token& stop,
                         bool quiet = false) {
    portal::Failure failure;
    portal::Response response =
        portal::await_response(bus, call, token, kResponseLimitUs, [&stop] { return stop.stop_requested(); }, failure);
    if (!response && failure.kind != portal::Failure::Kind::stopped && !quiet) fail(failure.text);
    return response;
  }

  // The interface's version property, 0 when the portal does not say.
  void read_version(sd_bus* bus, const std::stop_token& stop) {
    sd_bus_message* call = nullptr;
    int r = sd_bus_message_new_method_call(bus, &call, kService, kPath, "org.freedesktop.DBus.Properties", "Get");
    if (r >= 0) r = sd_bus_message_append(call, "ss", kInterface, "version");
    portal::Failure failure;
    sd_bus_message* reply =
        r >= 0 ? portal::call_method(bus, call, portal::kCallTimeoutUs, [&stop] { return stop.stop_requested(); }, failure) : nullptr;
    sd_bus_message_unref(call);
    if (reply != nullptr && sd_bus_message_read(reply, "v", "u", &version) < 0) version = 0;
    sd_bus_message_unref(reply);
  }

  std::string next_token() { return "tavrin_" + std::to_string(getpid()) + "_" + std::to_string(++token); }

  bool create_session(sd_bus* bus, const std::stop_token& stop) {
    const std::string token = next_token();
    sd_bus_message* call = nullptr;
    int r = sd_bus_message_new_method_call(bus, &call, kService, kPath, kInterface, "CreateSession");
    if (r >= 0) r = sd_bus_message_open_container(call, 'a', "{sv}");
    if (r >= 0) r = portal::append_option(call, "handle_token", token);
    if (r >= 0) r = portal::append_option(call, "session_handle_token", std::string(kSessionToken));
    if (r >= 0) r = sd_bus_message_close_container(call);
    portal::Response response = r >= 0 ? await(bus, call, token, stop) : portal::Response{};
    sd_bus_message_unref(call);
    if (!response) return false;
    if (response.granted()) {
      // The documentation says a string; some portals send the object path itself.
      response.read_results([this](const char* key, sd_bus_message* m) {
        return std::strcmp(key, "session_handle") == 0 && portal::read_string_or_path(m, session);
      });
    }
    if (session.empty()) fail(response.granted() ? "the desktop portal gave no session" : "the desktop refused a shortcuts session");
    return !session.empty();
  }

  // Binds `shortcuts` on the session; a refusal is reported unless `quiet`.
  bool bind(sd_bus* bus, const std::stop_token& stop, bool quiet = false) {
    const std::string token = next_token();
    sd_bus_message* call = nullptr;
    int r = sd_bus_message_new_method_call(bus, &call, kService, kPath, kInterface, "BindShortcuts");
    if (r >= 0) r = sd_bus_message_append(call, "o", session.c_str());
    if (r >= 0) r = sd_bus_message_open_container(call, 'a', "(sa{sv})");
    for (const Shortcut& shortcut : shortcuts) {
      if (r >= 0) r = sd_bus_message_open_container(call, 'r', "sa{sv}");
      if (r >= 0) r = sd_bus_message_append(call, "s", shortcut.id.c_str());
      if (r >= 0) r = sd_bus_message_open_container(call, 'a', "{sv}");
      if (r >= 0) r = portal::append_option(call, "description", shortcut.description);
      if (r >= 0 && !shortcut.preferred_trigger.empty()) r = portal::append_option(call, "preferred_trigger", shortcut.preferred_trigger);
      if (r >= 0) r = sd_bus_message_close_container(call);
      if (r >= 0) r = sd_bus_message_close_container(call);
    }
    if (r >= 0) r = sd_bus_message_close_container(call);
    if (r >= 0) r = sd_bus_message_append(call, "s", "");
    if (r >= 0) r = sd_bus_message_open_container(call, 'a', "{sv}");
    if (r >= 0) r = portal::append_option(call, "handle_token", token);
    if (r >= 0) r = sd_bus_message_close_container(call);
    portal::Response response = r >= 0 ? await(bus, call, token, stop, quiet) : portal::Response{};
    sd_bus_message_unref(call);
    if (!response) return false;
    if (!response.granted()) {
      if (!quiet) fail("the desktop did not bind the shortcuts");
      return false;
    }
    std::vector<Bound> granted;
    response.read_results([&granted](const char* key, sd_bus_message* m) {
      if (std::strcmp(key, "shortcuts") != 0 || sd_bus_message_enter_container(m, 'v', "a(sa{sv})") <= 0) return false;
      granted = read_shortcuts(m);
      sd_bus_message_exit_container(m);
      return true;
    });
    bound.store(true);
    if (events.changed) events.changed(with_unlisted(std::move(granted)));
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
    const auto shortcuts = self->with_unlisted(read_shortcuts(m));
    if (self->events.changed) self->events.changed(shortcuts);
    return 0;
  }

  void configure_now(sd_bus* bus, const std::stop_token& stop) {
    sd_bus_message* call = nullptr;
    int r = sd_bus_message_new_method_call(bus, &call, kService, kPath, kInterface, "ConfigureShortcuts");
    if (r >= 0) r = sd_bus_message_append(call, "os", session.c_str(), "");
    if (r >= 0) r = sd_bus_message_append(call, "a{sv}", 0);
    portal::Failure failure;
    if (r >= 0) {
      sd_bus_message_unref(
          portal::call_method(bus, call, portal::kCallTimeoutUs, [&stop] { return stop.stop_requested(); }, failure));
    }
    sd_bus_message_unref(call);
  }

  std::optional<std::vector<Shortcut>> take_wanted() {
    std::lock_guard lock(wanted_mutex);
    return std::exchange(wanted, std::nullopt);
  }

  // The user changed a chord in Tavrin's settings: the shortcuts are bound again on the same
  // session. A portal that allows one bind a session refuses that, and then the session is made
  // anew under the same token, which keeps the desktop's record of Tavrin's shortcuts.
  bool bind_again(sd_bus* bus, const std::stop_token& stop, std::vector<Shortcut> next) {
    shortcuts = std::move(next);
    if (bind(bus, stop, true)) return true;
    if (stop.stop_requested()) return false;
    BASE_INFO("platform::global_shortcuts", "the portal refused a second bind: the session is made anew");
    portal::close_object(bus, session, portal::kSession);
    session.clear();
    bound.store(false);
    return create_session(bus, stop) && bind(bus, stop);
  }

  void run(const std::stop_token& stop) {
    UserBus bus;
    if (bus.bus == nullptr) return fail("no session bus answers");
    read_version(bus.bus, stop);
    // The signals are matched before the session exists: a press right after the bind is kept.
    sd_bus_slot* activated = nullptr;
    sd_bus_slot* deactivated = nullptr;
    sd_bus_slot* changed = nullptr;
    sd_bus_match_signal(bus.bus, &activated, kService, nullptr, kInterface, "Activated", on_activation, this);
    sd_bus_match_signal(bus.bus, &deactivated, kService, nullptr, kInterface, "Deactivated", on_activation, this);
    sd_bus_match_signal(bus.bus, &changed, kService, nullptr, kInterface, "ShortcutsChanged", on_changed, this);
    if (create_session(bus.bus, stop) && bind(bus.bus, stop)) {
      while (!stop.stop_requested()) {
        if (configure_asked.exchange(false)) configure_now(bus.bus, stop);
        if (auto next = take_wanted(); next && *next != shortcuts && !bind_again(bus.bus, stop, std::move(*next))) break;
        const int processed = sd_bus_process(bus.bus, nullptr);
        if (processed < 0) break;
        if (processed == 0) sd_bus_wait(bus.bus, kWaitUs);
      }
    }
    if (!session.empty()) portal::close_object(bus.bus, session, portal::kSession);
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

void Session::rebind(std::vector<Shortcut> shortcuts) {
  std::lock_guard lock(state_->wanted_mutex);
  state_->wanted = std::move(shortcuts);
}

bool Session::configurable() const { return state_->bound.load() && state_->version >= 2; }

bool Session::configure() {
  if (!configurable()) return false;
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
