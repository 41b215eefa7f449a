#include "support/global_shortcuts_standin.hpp"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <utility>

#include "support/portal_standin.hpp"

namespace support {

namespace {

constexpr const char* kGlobalShortcuts = "org.freedesktop.portal.GlobalShortcuts";

// The string options of an a{sv}, the others skipped.
bool read_strings(sd_bus_message* m, std::map<std::string, std::string>& out) {
  PortalOptions read;
  if (!read_portal_options(m, read)) return false;
  out = std::move(read.strings);
  return true;
}

int append_shortcuts(sd_bus_message* m, const std::vector<FakeGlobalShortcuts::Shortcut>& shortcuts) {
  int r = sd_bus_message_open_container(m, 'a', "(sa{sv})");
  for (const auto& s : shortcuts) {
    if (r >= 0) r = sd_bus_message_open_container(m, 'r', "sa{sv}");
    if (r >= 0) r = sd_bus_message_append(m, "s", s.id.c_str());
    if (r >= 0) {
      r = sd_bus_message_append(m, "a{sv}", 2, "description", "s", s.description.c_str(), "trigger_description", "s",
                                s.trigger.c_str());
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
  }
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

}  // namespace

struct FakeGlobalShortcuts::Access {
  static int version(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* data, sd_bus_error*) {
    return sd_bus_message_append(reply, "u", static_cast<FakeGlobalShortcuts*>(data)->version_);
  }

  static int close(sd_bus_message* message, void* data, sd_bus_error*) {
    auto* self = static_cast<FakeGlobalShortcuts*>(data);
    sd_bus_slot* gone = nullptr;
    {
      std::lock_guard lock(self->mutex_);
      ++self->closes_;
      // A closed session's object goes, so that a new session may take its path again.
      if (self->session_slot_ != nullptr && self->session_ == sd_bus_message_get_path(message)) {
        gone = std::exchange(self->session_slot_, nullptr);
        self->session_bound_ = false;
      }
    }
    const int r = sd_bus_message_get_expect_reply(message) ? sd_bus_reply_method_return(message, "") : 0;
    sd_bus_slot_unref(gone);
    return r;
  }

  // A request object at the path the token gives, answered at once with `results`.
  static int answer(sd_bus_message* message, FakeGlobalShortcuts* self, const std::string& token,
                    const std::function<int(sd_bus_message*)>& results) {
    sd_bus_slot* slot = nullptr;
    const int r = answer_portal_request(message, token, 0, results, &slot);
    std::lock_guard lock(self->mutex_);
    self->slots_.push_back(slot);
    return r;
  }

  static int create_session(sd_bus_message* message, void* data, sd_bus_error*) {
    static const sd_bus_vtable kSessionVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Close", "", "", Access::close, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_SIGNAL("Closed", "a{sv}", 0),
        SD_BUS_VTABLE_END,
    };
    auto* self = static_cast<FakeGlobalShortcuts*>(data);
    std::map<std::string, std::string> options;
    if (!read_strings(message, options)) return -EINVAL;
    const std::string token = options.count("handle_token") ? options["handle_token"] : "t";
    const std::string session_token = options.count("session_handle_token") ? options["session_handle_token"] : "s";
    const std::string session = std::string(kPortalPath) + "/session/" + portal_sender_part(message) + "/" + session_token;
    std::unique_lock lock(self->mutex_);
    // A session still open under the same token is replaced.
    sd_bus_slot_unref(std::exchange(self->session_slot_, nullptr));
    const int added = sd_bus_add_object_vtable(sd_bus_message_get_bus(message), &self->session_slot_, session.c_str(),
                                               "org.freedesktop.portal.Session", kSessionVtable, self);
    if (added < 0) return added;
    {
      self->session_bound_ = false;
      ++self->sessions_;
      self->token_ = session_token;
      self->session_ = session;
    }
    lock.unlock();
    return answer(message, self, token, [&](sd_bus_message* m) {
      return sd_bus_message_append(m, "{sv}", "session_handle", "s", session.c_str());
    });
  }

  // Answers a request with the shortcuts' list, as BindShortcuts and ListShortcuts both do.
  static int answer_shortcuts(sd_bus_message* message, FakeGlobalShortcuts* self, const std::string& token,
                              std::vector<Shortcut> shortcuts) {
    {
      std::lock_guard lock(self->mutex_);
      if (self->list_none_) shortcuts.clear();
    }
    return answer(message, self, token, [&](sd_bus_message* m) {
      int r = sd_bus_message_open_container(m, 'e', "sv");
      if (r >= 0) r = sd_bus_message_append(m, "s", "shortcuts");
      if (r >= 0) r = sd_bus_message_open_container(m, 'v', "a(sa{sv})");
      if (r >= 0) r = append_shortcuts(m, shortcuts);
      if (r >= 0) r = sd_bus_message_close_container(m);
      if (r >= 0) r = sd_bus_message_close_container(m);
      return r;
    });
  }

  static int bind(sd_bus_message* message, void* data, sd_bus_error* error) {
    auto* self = static_cast<FakeGlobalShortcuts*>(data);
    const char* session = nullptr;
    if (sd_bus_message_read(message, "o", &session) < 0) return -EINVAL;
    std::vector<Shortcut> shortcuts;
    if (sd_bus_message_enter_container(message, 'a', "(sa{sv})") < 0) return -EINVAL;
    while (sd_bus_message_enter_container(message, 'r', "sa{sv}") > 0) {
      const char* id = nullptr;
      std::map<std::string, std::string> options;
      if (sd_bus_message_read(message, "s", &id) < 0 || !read_strings(message, options)) return -EINVAL;
      sd_bus_message_exit_container(message);
      shortcuts.push_back({id, options["description"], options["preferred_trigger"], options["preferred_trigger"]});
    }
    sd_bus_message_exit_container(message);
    const char* parent = nullptr;
    std::map<std::string, std::string> options;
    if (sd_bus_message_read(message, "s", &parent) < 0 || !read_strings(message, options)) return -EINVAL;
    {
      std::lock_guard lock(self->mutex_);
      if (self->one_bind_per_session_ && self->session_bound_) {
        return sd_bus_error_set(error, "org.freedesktop.portal.Error.Failed", "the session's shortcuts are bound already");
      }
      self->session_bound_ = true;
      ++self->binds_;
      self->bound_ = shortcuts;
    }
    return answer_shortcuts(message, self, options["handle_token"], shortcuts);
  }

  static int list(sd_bus_message* message, void* data, sd_bus_error*) {
    auto* self = static_cast<FakeGlobalShortcuts*>(data);
    const char* session = nullptr;
    std::map<std::string, std::string> options;
    if (sd_bus_message_read(message, "o", &session) < 0 || !read_strings(message, options)) return -EINVAL;
    std::vector<Shortcut> shortcuts;
    {
      std::lock_guard lock(self->mutex_);
      shortcuts = self->bound_;
    }
    return answer_shortcuts(message, self, options["handle_token"], shortcuts);
  }

  static int configure(sd_bus_message* message, void* data, sd_bus_error*) {
    auto* self = static_cast<FakeGlobalShortcuts*>(data);
    {
      std::lock_guard lock(self->mutex_);
      ++self->configures_;
    }
    return sd_bus_reply_method_return(message, "");
  }
};

namespace {

constexpr sd_bus_vtable kShortcutsVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("version", "u", FakeGlobalShortcuts::Access::version, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("CreateSession", "a{sv}", "o", FakeGlobalShortcuts::Access::create_session, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("BindShortcuts", "oa(sa{sv})sa{sv}", "o", FakeGlobalShortcuts::Access::bind, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ListShortcuts", "oa{sv}", "o", FakeGlobalShortcuts::Access::list, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ConfigureShortcuts", "osa{sv}", "", FakeGlobalShortcuts::Access::configure, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("Activated", "osta{sv}", 0),
    SD_BUS_SIGNAL("Deactivated", "osta{sv}", 0),
    SD_BUS_SIGNAL("ShortcutsChanged", "oa(sa{sv})", 0),
    SD_BUS_VTABLE_END,
};

}  // namespace

FakeGlobalShortcuts::FakeGlobalShortcuts(const std::string& address, std::uint32_t version) : version_(version) {
  bus_ = serve_portal_interface(address, kGlobalShortcuts, kShortcutsVtable, this, "the global shortcuts stand-in");
  thread_ = dispatch_portal_bus("shortcuts-standin", bus_, bus_mutex_);
}

FakeGlobalShortcuts::~FakeGlobalShortcuts() {
  thread_.request_stop();
  thread_.join();
  for (sd_bus_slot* slot : slots_) sd_bus_slot_unref(slot);
  sd_bus_slot_unref(session_slot_);
  sd_bus_flush_close_unref(bus_);
}

std::string FakeGlobalShortcuts::session_token() {
  std::lock_guard lock(mutex_);
  return token_;
}

std::vector<FakeGlobalShortcuts::Shortcut> FakeGlobalShortcuts::bound() {
  std::lock_guard lock(mutex_);
  return bound_;
}

int FakeGlobalShortcuts::closes() {
  std::lock_guard lock(mutex_);
  return closes_;
}

int FakeGlobalShortcuts::binds() {
  std::lock_guard lock(mutex_);
  return binds_;
}

int FakeGlobalShortcuts::sessions() {
  std::lock_guard lock(mutex_);
  return sessions_;
}

void FakeGlobalShortcuts::list_no_shortcuts() {
  std::lock_guard lock(mutex_);
  list_none_ = true;
}

void FakeGlobalShortcuts::allow_one_bind_per_session() {
  std::lock_guard lock(mutex_);
  one_bind_per_session_ = true;
}

int FakeGlobalShortcuts::configures() {
  std::lock_guard lock(mutex_);
  return configures_;
}

void FakeGlobalShortcuts::activation(const char* member, const std::string& id, std::uint64_t timestamp_ms) {
  std::string session;
  {
    std::lock_guard lock(mutex_);
    session = session_;
  }
  std::lock_guard lock(bus_mutex_);
  sd_bus_emit_signal(bus_, kPortalPath, kGlobalShortcuts, member, "osta{sv}", session.c_str(), id.c_str(), timestamp_ms, 0);
  sd_bus_flush(bus_);
}

void FakeGlobalShortcuts::press(const std::string& id, std::uint64_t timestamp_ms) { activation("Activated", id, timestamp_ms); }

void FakeGlobalShortcuts::release(const std::string& id, std::uint64_t timestamp_ms) {
  activation("Deactivated", id, timestamp_ms);
}

void FakeGlobalShortcuts::rebind(const std::string& id, const std::string& trigger) {
  std::string session;
  std::vector<Shortcut> shortcuts;
  {
    std::lock_guard lock(mutex_);
    for (auto& s : bound_) {
      if (s.id == id) s.trigger = trigger;
    }
    session = session_;
    shortcuts = bound_;
  }
  std::lock_guard lock(bus_mutex_);
  sd_bus_message* signal = nullptr;
  int r = sd_bus_message_new_signal(bus_, &signal, kPortalPath, kGlobalShortcuts, "ShortcutsChanged");
  if (r >= 0) r = sd_bus_message_append(signal, "o", session.c_str());
  if (r >= 0) r = append_shortcuts(signal, shortcuts);
  if (r >= 0) sd_bus_send(bus_, signal, nullptr);
  sd_bus_message_unref(signal);
  sd_bus_flush(bus_);
}

}  // namespace support
