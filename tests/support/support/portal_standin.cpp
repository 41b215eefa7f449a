#include "support/portal_standin.hpp"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "base/thread.hpp"

namespace support {

namespace {

int append_value(sd_bus_message* m, const FakePortal::Value& value) {
  if (const auto* u = std::get_if<std::uint32_t>(&value)) return sd_bus_message_append(m, "v", "u", *u);
  if (const auto* b = std::get_if<bool>(&value)) return sd_bus_message_append(m, "v", "b", int{*b});
  const auto& c = std::get<std::array<double, 3>>(value);
  return sd_bus_message_append(m, "v", "(ddd)", c[0], c[1], c[2]);
}

}  // namespace

struct FakePortal::Access {
  // Read wraps the value in a second variant, as the portal's first version does.
  template <bool Nested>
  static int read(sd_bus_message* message, void* data, sd_bus_error* error) {
    auto* self = static_cast<FakePortal*>(data);
    const char* space = nullptr;
    const char* key = nullptr;
    if (sd_bus_message_read(message, "ss", &space, &key) < 0) return -EINVAL;
    Value value;
    {
      std::lock_guard lock(self->mutex_);
      ++self->reads_;
      const auto it = self->values_.find({space, key});
      if (it == self->values_.end()) {
        return sd_bus_error_set(error, "org.freedesktop.portal.Error.NotFound", "Requested setting not found");
      }
      value = it->second;
    }
    sd_bus_message* reply = nullptr;
    if (sd_bus_message_new_method_return(message, &reply) < 0) return -ENOMEM;
    int status = 0;
    if (Nested) {
      status = sd_bus_message_open_container(reply, 'v', "v");
      if (status >= 0) status = append_value(reply, value);
      if (status >= 0) status = sd_bus_message_close_container(reply);
    } else {
      status = append_value(reply, value);
    }
    if (status >= 0) status = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return status;
  }
};

namespace {

constexpr sd_bus_vtable kSettingsVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Read", "ss", "v", FakePortal::Access::read<true>, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ReadOne", "ss", "v", FakePortal::Access::read<false>, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("SettingChanged", "ssv", 0),
    SD_BUS_VTABLE_END,
};

}  // namespace

std::string portal_sender_part(sd_bus_message* message) {
  std::string sender = sd_bus_message_get_sender(message) + 1;
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  return sender;
}

std::string PortalOptions::text(const std::string& key) const {
  const auto found = strings.find(key);
  return found == strings.end() ? std::string() : found->second;
}

std::uint32_t PortalOptions::number(const std::string& key) const {
  const auto found = numbers.find(key);
  return found == numbers.end() ? 0 : found->second;
}

bool read_portal_options(sd_bus_message* m, PortalOptions& out) {
  if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return false;
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* key = nullptr;
    if (sd_bus_message_read(m, "s", &key) < 0) return false;
    const char* contents = nullptr;
    sd_bus_message_peek_type(m, nullptr, &contents);
    if (contents != nullptr && std::strcmp(contents, "s") == 0) {
      const char* value = nullptr;
      if (sd_bus_message_read(m, "v", "s", &value) < 0) return false;
      out.strings[key] = value;
    } else if (contents != nullptr && std::strcmp(contents, "u") == 0) {
      std::uint32_t value = 0;
      if (sd_bus_message_read(m, "v", "u", &value) < 0) return false;
      out.numbers[key] = value;
    } else if (sd_bus_message_skip(m, "v") < 0) {
      return false;
    }
    sd_bus_message_exit_container(m);
  }
  return sd_bus_message_exit_container(m) >= 0;
}

namespace {

int close_request(sd_bus_message* message, void*, sd_bus_error*) {
  return sd_bus_message_get_expect_reply(message) ? sd_bus_reply_method_return(message, "") : 0;
}

}  // namespace

int open_portal_request(sd_bus_message* message, const std::string& token, sd_bus_slot** slot, std::string* handle) {
  static const sd_bus_vtable kRequestVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("Close", "", "", close_request, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_SIGNAL("Response", "ua{sv}", 0),
      SD_BUS_VTABLE_END,
  };
  sd_bus* bus = sd_bus_message_get_bus(message);
  *handle = std::string(kPortalPath) + "/request/" + portal_sender_part(message) + "/" + token;
  sd_bus_add_object_vtable(bus, slot, handle->c_str(), "org.freedesktop.portal.Request", kRequestVtable, nullptr);
  return sd_bus_reply_method_return(message, "o", handle->c_str());
}

void send_portal_response(sd_bus* bus, const std::string& handle, std::uint32_t code,
                          const std::function<int(sd_bus_message*)>& results) {
  sd_bus_message* signal = nullptr;
  int s = sd_bus_message_new_signal(bus, &signal, handle.c_str(), "org.freedesktop.portal.Request", "Response");
  if (s >= 0) s = sd_bus_message_append(signal, "u", code);
  if (s >= 0) s = sd_bus_message_open_container(signal, 'a', "{sv}");
  if (s >= 0 && results) s = results(signal);
  if (s >= 0) s = sd_bus_message_close_container(signal);
  if (s >= 0) sd_bus_send(bus, signal, nullptr);
  sd_bus_message_unref(signal);
}

int answer_portal_request(sd_bus_message* message, const std::string& token, std::uint32_t code,
                          const std::function<int(sd_bus_message*)>& results, sd_bus_slot** slot) {
  std::string handle;
  const int r = open_portal_request(message, token, slot, &handle);
  if (r < 0) return r;
  send_portal_response(sd_bus_message_get_bus(message), handle, code, results);
  return r;
}

sd_bus* serve_portal_interface(const std::string& address, const char* interface, const sd_bus_vtable* vtable,
                               void* object, const std::string& who) {
  sd_bus* bus = nullptr;
  sd_bus_new(&bus);
  sd_bus_set_address(bus, address.c_str());
  sd_bus_set_bus_client(bus, 1);
  if (sd_bus_start(bus) < 0 ||
      sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/portal/desktop", interface, vtable, object) < 0 ||
      sd_bus_request_name(bus, "org.freedesktop.portal.Desktop", 0) < 0) {
    sd_bus_flush_close_unref(bus);
    throw std::runtime_error(who + " could not take its name on " + address);
  }
  return bus;
}

std::jthread dispatch_portal_bus(std::string name, sd_bus* bus, std::mutex& mutex) {
  return base::spawn(std::move(name), [bus, &mutex](std::stop_token stop) {
    while (!stop.stop_requested()) {
      int processed = 0;
      {
        std::lock_guard lock(mutex);
        processed = sd_bus_process(bus, nullptr);
      }
      if (processed > 0) continue;
      sd_bus_wait(bus, 20'000);
    }
  });
}

FakePortal::FakePortal(const std::string& address)
    : bus_(serve_portal_interface(address, "org.freedesktop.portal.Settings", kSettingsVtable, this,
                                  "the portal stand-in")) {
  thread_ = dispatch_portal_bus("portal-standin", bus_, bus_mutex_);
}

FakePortal::~FakePortal() {
  thread_.request_stop();
  thread_.join();
  sd_bus_flush_close_unref(bus_);
}

void FakePortal::set(const std::string& space, const std::string& key, Value value) {
  {
    std::lock_guard lock(mutex_);
    values_[{space, key}] = value;
  }
  // Sent on the portal's own connection, so that it carries the portal's name as its sender.
  sd_bus_message* signal = nullptr;
  std::lock_guard lock(bus_mutex_);
  if (sd_bus_message_new_signal(bus_, &signal, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
                                "SettingChanged") < 0) {
    return;
  }
  if (sd_bus_message_append(signal, "ss", space.c_str(), key.c_str()) >= 0 && append_value(signal, value) >= 0) {
    sd_bus_send(bus_, signal, nullptr);
    sd_bus_flush(bus_);
  }
  sd_bus_message_unref(signal);
}

int FakePortal::reads() {
  std::lock_guard lock(mutex_);
  return reads_;
}

}  // namespace support
