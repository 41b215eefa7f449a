#include "support/screencast_standin.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>

#include "support/portal_standin.hpp"

namespace support {

namespace {

constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
constexpr const char* kMutter = "org.gnome.Mutter.ScreenCast";
constexpr std::uint64_t kMutterWaitUs = 30'000'000;

std::string text_of(const sd_bus_error& error, int r) {
  return error.message != nullptr ? error.message : std::strerror(-r);
}

struct NodeWait {
  std::optional<std::uint32_t> node;
};

int on_stream_added(sd_bus_message* m, void* data, sd_bus_error*) {
  std::uint32_t node = 0;
  if (sd_bus_message_read(m, "u", &node) >= 0) static_cast<NodeWait*>(data)->node = node;
  return 0;
}

// Casts mutter's primary monitor on `bus`: the session's object path and the PipeWire node, or why not.
struct Cast {
  std::string session;
  std::uint32_t node = 0;
  std::string why_not;
};

Cast cast_mutter(sd_bus* bus, std::uint32_t cursor_mode) {
  Cast out;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  const auto fail = [&](const std::string& step, int r) {
    out.why_not = step + ": " + text_of(error, r);
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return out;
  };
  int r = sd_bus_call_method(bus, kMutter, "/org/gnome/Mutter/ScreenCast", kMutter, "CreateSession", &error, &reply,
                             "a{sv}", 0);
  const char* path = nullptr;
  if (r >= 0) r = sd_bus_message_read(reply, "o", &path);
  if (r < 0) return fail("CreateSession", r);
  out.session = path;
  sd_bus_message_unref(std::exchange(reply, nullptr));
  // mutter's cursor modes are the portal's less one: hidden 0, embedded 1, metadata 2.
  const std::uint32_t mutter_cursor = cursor_mode == 4 ? 2 : cursor_mode == 2 ? 1 : 0;
  r = sd_bus_call_method(bus, kMutter, out.session.c_str(), "org.gnome.Mutter.ScreenCast.Session", "RecordMonitor",
                         &error, &reply, "sa{sv}", "", 1, "cursor-mode", "u", mutter_cursor);
  if (r >= 0) r = sd_bus_message_read(reply, "o", &path);
  if (r < 0) return fail("RecordMonitor", r);
  const std::string stream = path;
  sd_bus_message_unref(std::exchange(reply, nullptr));
  NodeWait wait;
  sd_bus_slot* slot = nullptr;
  sd_bus_match_signal(bus, &slot, kMutter, stream.c_str(), "org.gnome.Mutter.ScreenCast.Stream", "PipeWireStreamAdded",
                      on_stream_added, &wait);
  r = sd_bus_call_method(bus, kMutter, out.session.c_str(), "org.gnome.Mutter.ScreenCast.Session", "Start", &error,
                         nullptr, "");
  if (r < 0) {
    sd_bus_slot_unref(slot);
    return fail("Start", r);
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(kMutterWaitUs);
  while (!wait.node && std::chrono::steady_clock::now() < until) {
    if (sd_bus_process(bus, nullptr) == 0) sd_bus_wait(bus, 100'000);
  }
  sd_bus_slot_unref(slot);
  if (!wait.node) {
    out.why_not = "mutter announced no PipeWire stream";
    return out;
  }
  out.node = *wait.node;
  return out;
}

}  // namespace

struct FakeScreenCast::Access {
  static int number(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*, sd_bus_error*) {
    // version 4 (persistence), monitors and windows, every cursor mode.
    const std::uint32_t value = std::strcmp(property, "version") == 0 ? 4 : std::strcmp(property, "AvailableSourceTypes") == 0 ? 3 : 7;
    return sd_bus_message_append(reply, "u", value);
  }

  static int close(sd_bus_message* message, void*, sd_bus_error*) { return sd_bus_reply_method_return(message, ""); }

  // A request object at the path the token gives, answered with `code` and `results` right after
  // the call's own reply.
  static int answer(sd_bus_message* message, FakeScreenCast* self, const std::string& token, std::uint32_t code,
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
    auto* self = static_cast<FakeScreenCast*>(data);
    PortalOptions options;
    if (!read_portal_options(message, options)) return -EINVAL;
    const std::string session =
        std::string(kPortalPath) + "/session/" + portal_sender_part(message) + "/" + options.strings["session_handle_token"];
    sd_bus_slot* slot = nullptr;
    sd_bus_add_object_vtable(sd_bus_message_get_bus(message), &slot, session.c_str(), "org.freedesktop.portal.Session",
                             kSessionVtable, self);
    {
      std::lock_guard lock(self->mutex_);
      self->slots_.push_back(slot);
      ++self->sessions_;
    }
    return answer(message, self, options.strings["handle_token"], 0, [&](sd_bus_message* m) {
      return sd_bus_message_append(m, "{sv}", "session_handle", "s", session.c_str());
    });
  }

  static int select_sources(sd_bus_message* message, void* data, sd_bus_error*) {
    auto* self = static_cast<FakeScreenCast*>(data);
    const char* session = nullptr;
    PortalOptions options;
    if (sd_bus_message_read(message, "o", &session) < 0 || !read_portal_options(message, options)) return -EINVAL;
    Selected selected;
    selected.types = options.numbers["types"];
    if (options.numbers.contains("cursor_mode")) selected.cursor_mode = options.numbers["cursor_mode"];
    if (options.numbers.contains("persist_mode")) selected.persist_mode = options.numbers["persist_mode"];
    selected.restore_token = options.strings["restore_token"];
    {
      std::lock_guard lock(self->mutex_);
      self->selected_.push_back(selected);
    }
    return answer(message, self, options.strings["handle_token"], 0, [](sd_bus_message*) { return 0; });
  }

  static int start(sd_bus_message* message, void* data, sd_bus_error*) {
    auto* self = static_cast<FakeScreenCast*>(data);
    const char* session = nullptr;
    const char* parent = nullptr;
    PortalOptions options;
    if (sd_bus_message_read(message, "os", &session, &parent) < 0 || !read_portal_options(message, options)) return -EINVAL;
    bool grant = false;
    std::uint32_t cursor_mode = 2;
    int count = 0;
    {
      std::lock_guard lock(self->mutex_);
      grant = self->grant_;
      count = ++self->starts_;
      if (!self->selected_.empty() && self->selected_.back().cursor_mode) cursor_mode = *self->selected_.back().cursor_mode;
    }
    if (!grant) return answer(message, self, options.strings["handle_token"], 1, [](sd_bus_message*) { return 0; });
    const Cast cast = cast_mutter(self->mutter_, cursor_mode);
    {
      std::lock_guard lock(self->mutex_);
      self->why_not_ = cast.why_not;
      if (!cast.session.empty()) self->mutter_sessions_.push_back(cast.session);
    }
    if (!cast.why_not.empty())
      return answer(message, self, options.strings["handle_token"], 2, [](sd_bus_message*) { return 0; });
    const std::string token = "granted-" + std::to_string(count);
    return answer(message, self, options.strings["handle_token"], 0, [&](sd_bus_message* m) {
      int r = sd_bus_message_append(m, "{sv}", "restore_token", "s", token.c_str());
      if (r >= 0) r = sd_bus_message_open_container(m, 'e', "sv");
      if (r >= 0) r = sd_bus_message_append(m, "s", "streams");
      if (r >= 0) r = sd_bus_message_open_container(m, 'v', "a(ua{sv})");
      if (r >= 0) r = sd_bus_message_open_container(m, 'a', "(ua{sv})");
      if (r >= 0) r = sd_bus_message_open_container(m, 'r', "ua{sv}");
      if (r >= 0) r = sd_bus_message_append(m, "u", cast.node);
      if (r >= 0) r = sd_bus_message_append(m, "a{sv}", 2, "position", "(ii)", 0, 0, "size", "(ii)", 1280, 800);
      for (int i = 0; i < 4 && r >= 0; ++i) r = sd_bus_message_close_container(m);
      return r;
    });
  }

  static int screenshot(sd_bus_message* message, void* data, sd_bus_error*) {
    auto* self = static_cast<FakeScreenCast*>(data);
    const char* parent = nullptr;
    PortalOptions options;
    if (sd_bus_message_read(message, "s", &parent) < 0 || !read_portal_options(message, options)) return -EINVAL;
    std::string uri;
    {
      std::lock_guard lock(self->mutex_);
      ++self->screenshots_;
      if (!self->screenshot_.empty()) uri = "file://" + self->screenshot_.string();
    }
    if (uri.empty()) return answer(message, self, options.strings["handle_token"], 1, [](sd_bus_message*) { return 0; });
    return answer(message, self, options.strings["handle_token"], 0, [&](sd_bus_message* m) {
      return sd_bus_message_append(m, "{sv}", "uri", "s", uri.c_str());
    });
  }

  static int open_remote(sd_bus_message* message, void* data, sd_bus_error* error) {
    auto* self = static_cast<FakeScreenCast*>(data);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, self->pipewire_socket_.c_str(), sizeof address.sun_path - 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
      if (fd >= 0) ::close(fd);
      return sd_bus_error_set(error, "org.freedesktop.portal.Error.Failed", "PipeWire does not answer");
    }
    const int r = sd_bus_reply_method_return(message, "h", fd);
    ::close(fd);
    return r;
  }
};

namespace {

constexpr sd_bus_vtable kScreenCastVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("version", "u", FakeScreenCast::Access::number, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AvailableSourceTypes", "u", FakeScreenCast::Access::number, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AvailableCursorModes", "u", FakeScreenCast::Access::number, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("CreateSession", "a{sv}", "o", FakeScreenCast::Access::create_session, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SelectSources", "oa{sv}", "o", FakeScreenCast::Access::select_sources, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Start", "osa{sv}", "o", FakeScreenCast::Access::start, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("OpenPipeWireRemote", "oa{sv}", "h", FakeScreenCast::Access::open_remote, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

constexpr sd_bus_vtable kScreenshotVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("version", "u", FakeScreenCast::Access::number, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("Screenshot", "sa{sv}", "o", FakeScreenCast::Access::screenshot, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

}  // namespace

FakeScreenCast::FakeScreenCast(const std::string& address, std::filesystem::path pipewire_socket)
    : pipewire_socket_(std::move(pipewire_socket)) {
  if (sd_bus_new(&mutter_) < 0 || sd_bus_set_address(mutter_, address.c_str()) < 0 ||
      sd_bus_set_bus_client(mutter_, 1) < 0 || sd_bus_start(mutter_) < 0)
    throw std::runtime_error("the screen cast stand-in could not reach the bus");
  bus_ = serve_portal_interface(address, kScreenCast, kScreenCastVtable, this, "the screen cast stand-in");
  sd_bus_slot* slot = nullptr;
  if (sd_bus_add_object_vtable(bus_, &slot, kPortalPath, "org.freedesktop.portal.Screenshot", kScreenshotVtable, this) < 0)
    throw std::runtime_error("the screen cast stand-in could not serve Screenshot");
  slots_.push_back(slot);
  thread_ = dispatch_portal_bus("screencast-standin", bus_, bus_mutex_);
}

FakeScreenCast::~FakeScreenCast() {
  thread_.request_stop();
  thread_.join();
  for (sd_bus_slot* slot : slots_) sd_bus_slot_unref(slot);
  sd_bus_flush_close_unref(bus_);
  sd_bus_flush_close_unref(mutter_);
}

void FakeScreenCast::set_granting(bool grant) {
  std::lock_guard lock(mutex_);
  grant_ = grant;
}

std::vector<FakeScreenCast::Selected> FakeScreenCast::selected() {
  std::lock_guard lock(mutex_);
  return selected_;
}

int FakeScreenCast::sessions() {
  std::lock_guard lock(mutex_);
  return sessions_;
}

int FakeScreenCast::starts() {
  std::lock_guard lock(mutex_);
  return starts_;
}

std::string FakeScreenCast::why_not() {
  std::lock_guard lock(mutex_);
  return why_not_;
}

void FakeScreenCast::set_screenshot(std::filesystem::path picture) {
  std::lock_guard lock(mutex_);
  screenshot_ = std::move(picture);
}

int FakeScreenCast::screenshots() {
  std::lock_guard lock(mutex_);
  return screenshots_;
}

void FakeScreenCast::revoke() {
  std::vector<std::string> sessions;
  {
    std::lock_guard lock(mutex_);
    sessions = std::exchange(mutter_sessions_, {});
  }
  // The portal's thread may be casting anew: mutter's connection is used under the bus lock.
  std::lock_guard lock(bus_mutex_);
  for (const auto& session : sessions)
    sd_bus_call_method(mutter_, kMutter, session.c_str(), "org.gnome.Mutter.ScreenCast.Session", "Stop", nullptr, nullptr, "");
}

}  // namespace support
