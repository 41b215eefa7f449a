#include "support/remote_desktop_standin.hpp"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <utility>

#include "support/portal_standin.hpp"

namespace support {

namespace {

constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";

// The options of an a{sv} that this portal reads: its strings and unsigned numbers.
struct RemoteOptions {
  std::string handle_token;
  std::string session_handle_token;
  std::string restore_token;
  std::uint32_t types = 0;
  std::uint32_t persist_mode = 0;
};

bool read_remote_options(sd_bus_message* m, RemoteOptions& out) {
  PortalOptions read;
  if (!read_portal_options(m, read)) return false;
  out.handle_token = read.text("handle_token");
  out.session_handle_token = read.text("session_handle_token");
  out.restore_token = read.text("restore_token");
  out.types = read.number("types");
  out.persist_mode = read.number("persist_mode");
  return true;
}

}  // namespace

struct FakeRemoteDesktop::Access {
  static int version(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* data, sd_bus_error*) {
    return sd_bus_message_append(reply, "u", static_cast<FakeRemoteDesktop*>(data)->version_);
  }

  static int close(sd_bus_message* message, void* data, sd_bus_error*) {
    auto* self = static_cast<FakeRemoteDesktop*>(data);
    {
      std::lock_guard lock(self->mutex_);
      if (self->session_ == sd_bus_message_get_path(message)) self->session_.clear();
    }
    return sd_bus_reply_method_return(message, "");
  }

  // A request object at the path the token gives, answered at once with `code` and `results`.
  static int answer(sd_bus_message* message, FakeRemoteDesktop* self, const std::string& token, std::uint32_t code,
                    const std::function<int(sd_bus_message*)>& results) {
    sd_bus_slot* slot = nullptr;
    const int r = answer_portal_request(message, token, code, results, &slot);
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
    auto* self = static_cast<FakeRemoteDesktop*>(data);
    RemoteOptions options;
    if (!read_remote_options(message, options)) return -EINVAL;
    std::string session;
    {
      std::lock_guard lock(self->mutex_);
      ++self->sessions_;
      // A numbered path: a session made again after a close is another object.
      session = std::string(kPortalPath) + "/session/" + portal_sender_part(message) + "/" + options.session_handle_token + "_" +
                std::to_string(self->sessions_);
    }
    sd_bus_slot* slot = nullptr;
    sd_bus_add_object_vtable(sd_bus_message_get_bus(message), &slot, session.c_str(), "org.freedesktop.portal.Session",
                             kSessionVtable, self);
    {
      std::lock_guard lock(self->mutex_);
      self->slots_.push_back(slot);
    }
    return answer(message, self, options.handle_token, 0, [&](sd_bus_message* m) {
      return sd_bus_message_append(m, "{sv}", "session_handle", "s", session.c_str());
    });
  }

  static int select_devices(sd_bus_message* message, void* data, sd_bus_error*) {
    auto* self = static_cast<FakeRemoteDesktop*>(data);
    const char* session = nullptr;
    RemoteOptions options;
    if (sd_bus_message_read(message, "o", &session) < 0 || !read_remote_options(message, options)) return -EINVAL;
    {
      std::lock_guard lock(self->mutex_);
      self->selections_.push_back({options.types, options.persist_mode, options.restore_token});
    }
    return answer(message, self, options.handle_token, 0, {});
  }

  // What the user's answer to a dialog gives: the session started and a fresh token, or nothing.
  // Called with the mutex held.
  static std::string grant(FakeRemoteDesktop* self, const std::string& session, std::uint32_t persist_mode) {
    self->session_ = session;
    if (self->version_ < 2 || persist_mode == 0) return {};
    self->issued_ = "restore-" + std::to_string(self->sessions_);
    return self->issued_;
  }

  static std::function<int(sd_bus_message*)> start_results(std::uint32_t code, std::uint32_t types, std::string token) {
    return [code, types, token = std::move(token)](sd_bus_message* m) {
      if (code != 0) return 0;
      int r = sd_bus_message_append(m, "{sv}", "devices", "u", types);
      if (r >= 0 && !token.empty()) r = sd_bus_message_append(m, "{sv}", "restore_token", "s", token.c_str());
      return r;
    };
  }

  static int start(sd_bus_message* message, void* data, sd_bus_error*) {
    auto* self = static_cast<FakeRemoteDesktop*>(data);
    const char* session = nullptr;
    const char* parent = nullptr;
    RemoteOptions options;
    if (sd_bus_message_read(message, "os", &session, &parent) < 0 || !read_remote_options(message, options)) return -EINVAL;
    std::uint32_t code = 0;
    std::uint32_t types = 0;
    std::string token;
    {
      std::lock_guard lock(self->mutex_);
      const Selection selection = self->selections_.empty() ? Selection{} : self->selections_.back();
      const bool restored = !self->issued_.empty() && selection.restore_token == self->issued_;
      if (!restored) ++self->dialogs_;
      if (self->held_ && !restored) {
        sd_bus_slot* slot = nullptr;
        HeldStart held{{}, session, selection.types, selection.persist_mode};
        const int r = open_portal_request(message, options.handle_token, &slot, &held.handle);
        self->slots_.push_back(slot);
        self->held_start_ = std::move(held);
        return r;
      }
      if (self->refused_ && !restored) {
        code = 1;
      } else {
        types = selection.types;
        token = grant(self, session, selection.persist_mode);
      }
    }
    return answer(message, self, options.handle_token, code, start_results(code, types, std::move(token)));
  }

  static int notify_keysym(sd_bus_message* message, void* data, sd_bus_error* error) {
    auto* self = static_cast<FakeRemoteDesktop*>(data);
    const char* session = nullptr;
    RemoteOptions options;
    std::int32_t keysym = 0;
    std::uint32_t state = 0;
    if (sd_bus_message_read(message, "o", &session) < 0 || !read_remote_options(message, options) ||
        sd_bus_message_read(message, "iu", &keysym, &state) < 0) {
      return -EINVAL;
    }
    {
      std::lock_guard lock(self->mutex_);
      if (self->session_.empty() || self->session_ != session) {
        return sd_bus_error_set(error, "org.freedesktop.portal.Error.NotAllowed", "Session is not started");
      }
      self->keys_.push_back({keysym, state});
    }
    return sd_bus_reply_method_return(message, "");
  }
};

namespace {

constexpr sd_bus_vtable kRemoteDesktopVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("version", "u", FakeRemoteDesktop::Access::version, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("CreateSession", "a{sv}", "o", FakeRemoteDesktop::Access::create_session, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SelectDevices", "oa{sv}", "o", FakeRemoteDesktop::Access::select_devices, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Start", "osa{sv}", "o", FakeRemoteDesktop::Access::start, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("NotifyKeyboardKeysym", "oa{sv}iu", "", FakeRemoteDesktop::Access::notify_keysym,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

}  // namespace

FakeRemoteDesktop::FakeRemoteDesktop(const std::string& address, std::uint32_t version) : version_(version) {
  bus_ = serve_portal_interface(address, kRemoteDesktop, kRemoteDesktopVtable, this, "the remote desktop stand-in");
  thread_ = dispatch_portal_bus("remote-desktop-standin", bus_, bus_mutex_);
}

FakeRemoteDesktop::~FakeRemoteDesktop() {
  thread_.request_stop();
  thread_.join();
  for (sd_bus_slot* slot : slots_) sd_bus_slot_unref(slot);
  sd_bus_flush_close_unref(bus_);
}

void FakeRemoteDesktop::refuse(bool refused) {
  std::lock_guard lock(mutex_);
  refused_ = refused;
}

void FakeRemoteDesktop::hold_dialog(bool held) {
  std::lock_guard lock(mutex_);
  held_ = held;
}

void FakeRemoteDesktop::answer_dialog() {
  std::string handle;
  std::function<int(sd_bus_message*)> results;
  std::uint32_t code = 0;
  {
    std::lock_guard lock(mutex_);
    if (!held_start_) return;
    const HeldStart held = *std::exchange(held_start_, std::nullopt);
    handle = held.handle;
    code = refused_ ? 1 : 0;
    std::string token = code == 0 ? Access::grant(this, held.session, held.persist_mode) : std::string();
    results = Access::start_results(code, held.types, std::move(token));
  }
  std::lock_guard lock(bus_mutex_);
  send_portal_response(bus_, handle, code, results);
  sd_bus_flush(bus_);
}

bool FakeRemoteDesktop::dialog_open() {
  std::lock_guard lock(mutex_);
  return held_start_.has_value();
}

void FakeRemoteDesktop::close_session() {
  std::string session;
  {
    std::lock_guard lock(mutex_);
    session.swap(session_);
  }
  if (session.empty()) return;
  std::lock_guard lock(bus_mutex_);
  sd_bus_emit_signal(bus_, session.c_str(), "org.freedesktop.portal.Session", "Closed", "a{sv}", 0);
  sd_bus_flush(bus_);
}

int FakeRemoteDesktop::sessions() {
  std::lock_guard lock(mutex_);
  return sessions_;
}

int FakeRemoteDesktop::dialogs() {
  std::lock_guard lock(mutex_);
  return dialogs_;
}

std::vector<FakeRemoteDesktop::Selection> FakeRemoteDesktop::selections() {
  std::lock_guard lock(mutex_);
  return selections_;
}

std::vector<FakeRemoteDesktop::Key> FakeRemoteDesktop::keys() {
  std::lock_guard lock(mutex_);
  return keys_;
}

std::string FakeRemoteDesktop::issued_token() {
  std::lock_guard lock(mutex_);
  return issued_;
}

}  // namespace support
