#include "support/file_chooser_standin.hpp"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "base/thread.hpp"
#include "support/portal_standin.hpp"

namespace support {

struct FakeFileChooser::Access {
  static int close(sd_bus_message* message, void* data, sd_bus_error*) {
    auto* self = static_cast<FakeFileChooser*>(data);
    {
      std::lock_guard lock(self->mutex_);
      ++self->closes_;
    }
    return sd_bus_reply_method_return(message, "");
  }

  static int chooser(sd_bus_message* message, void* data, sd_bus_error*) {
    static const sd_bus_vtable kRequestVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Close", "", "", Access::close, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_SIGNAL("Response", "ua{sv}", 0),
        SD_BUS_VTABLE_END,
    };
    auto* self = static_cast<FakeFileChooser*>(data);
    Call call;
    call.method = sd_bus_message_get_member(message);
    const char* parent = nullptr;
    const char* title = nullptr;
    if (sd_bus_message_read(message, "ss", &parent, &title) < 0) return -EINVAL;
    call.parent = parent;
    call.title = title;
    std::string token = "t";
    if (sd_bus_message_enter_container(message, 'a', "{sv}") < 0) return -EINVAL;
    while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
      const char* key = nullptr;
      if (sd_bus_message_read(message, "s", &key) < 0) return -EINVAL;
      const std::string k = key;
      if (k == "handle_token" || k == "current_name") {
        const char* value = nullptr;
        if (sd_bus_message_read(message, "v", "s", &value) < 0) return -EINVAL;
        (k == "handle_token" ? token : call.current_name) = value;
      } else if (k == "directory") {
        int flag = 0;
        if (sd_bus_message_read(message, "v", "b", &flag) < 0) return -EINVAL;
        call.directory = flag != 0;
      } else if (sd_bus_message_skip(message, "v") < 0) {
        return -EINVAL;
      }
      sd_bus_message_exit_container(message);
    }
    std::string sender = sd_bus_message_get_sender(message) + 1;
    for (char& c : sender) {
      if (c == '.') c = '_';
    }
    call.handle = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
    sd_bus_slot* slot = nullptr;
    sd_bus_add_object_vtable(sd_bus_message_get_bus(message), &slot, call.handle.c_str(), "org.freedesktop.portal.Request",
                             kRequestVtable, self);
    {
      std::lock_guard lock(self->mutex_);
      self->requests_.push_back(slot);
      self->calls_.push_back(call);
    }
    return sd_bus_reply_method_return(message, "o", call.handle.c_str());
  }
};

namespace {

constexpr sd_bus_vtable kChooserVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("OpenFile", "ssa{sv}", "o", FakeFileChooser::Access::chooser, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SaveFile", "ssa{sv}", "o", FakeFileChooser::Access::chooser, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

}  // namespace

FakeFileChooser::FakeFileChooser(const std::string& address)
    : bus_(serve_portal_interface(address, "org.freedesktop.portal.FileChooser", kChooserVtable, this,
                                  "the file chooser stand-in")) {
  thread_ = dispatch_portal_bus("chooser-standin", bus_, bus_mutex_);
}

FakeFileChooser::~FakeFileChooser() {
  thread_.request_stop();
  thread_.join();
  for (sd_bus_slot* slot : requests_) sd_bus_slot_unref(slot);
  sd_bus_flush_close_unref(bus_);
}

std::vector<FakeFileChooser::Call> FakeFileChooser::calls() {
  std::lock_guard lock(mutex_);
  return calls_;
}

int FakeFileChooser::closes() {
  std::lock_guard lock(mutex_);
  return closes_;
}

void FakeFileChooser::respond(std::uint32_t response, const std::string& uri) {
  std::string handle;
  {
    std::lock_guard lock(mutex_);
    if (calls_.empty()) return;
    handle = calls_.back().handle;
  }
  std::lock_guard lock(bus_mutex_);
  sd_bus_message* signal = nullptr;
  if (sd_bus_message_new_signal(bus_, &signal, handle.c_str(), "org.freedesktop.portal.Request", "Response") < 0) return;
  int r = sd_bus_message_append(signal, "u", response);
  if (r >= 0) r = sd_bus_message_open_container(signal, 'a', "{sv}");
  if (r >= 0 && !uri.empty()) r = sd_bus_message_append(signal, "{sv}", "uris", "as", 1, uri.c_str());
  if (r >= 0) r = sd_bus_message_close_container(signal);
  if (r >= 0) {
    sd_bus_send(bus_, signal, nullptr);
    sd_bus_flush(bus_);
  }
  sd_bus_message_unref(signal);
}

}  // namespace support
