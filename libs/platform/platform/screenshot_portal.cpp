#include "platform/screenshot_portal.hpp"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <optional>
#include <cstring>

#include "platform/portal_request.hpp"
#include "platform/user_bus.hpp"

namespace platform::screenshot_portal {

namespace {

constexpr const char* kInterface = "org.freedesktop.portal.Screenshot";
// The desktop may ask the user before it answers.
constexpr std::uint64_t kResponseLimitUs = 120'000'000;

// "file:///a%20b.png" as a path; none for another scheme.
std::optional<std::filesystem::path> path_of(const std::string& uri) {
  constexpr std::string_view scheme = "file://";
  if (!uri.starts_with(scheme)) return std::nullopt;
  std::string out;
  for (std::size_t i = scheme.size(); i < uri.size(); ++i) {
    if (uri[i] == '%' && i + 2 < uri.size() && std::isxdigit(static_cast<unsigned char>(uri[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(uri[i + 2]))) {
      out += static_cast<char>(std::stoi(uri.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += uri[i];
    }
  }
  return std::filesystem::path(out);
}

}  // namespace

std::expected<std::filesystem::path, Failure> take(const std::function<bool()>& stopped) {
  UserBus bus;
  if (bus.bus == nullptr) return std::unexpected(Failure{Failure::Kind::unavailable, "no session bus answers"});
  static std::atomic<std::uint64_t> count{0};
  const std::string token = "tavrin_shot_" + std::to_string(getpid()) + "_" + std::to_string(++count);
  sd_bus_message* call = nullptr;
  int r = sd_bus_message_new_method_call(bus.bus, &call, portal::kService, portal::kPath, kInterface, "Screenshot");
  if (r >= 0) r = sd_bus_message_append(call, "s", "");
  if (r >= 0) r = sd_bus_message_open_container(call, 'a', "{sv}");
  if (r >= 0) r = portal::append_option(call, "handle_token", token);
  if (r >= 0) r = portal::append_option(call, "interactive", false);
  if (r >= 0) r = sd_bus_message_close_container(call);
  if (r < 0) {
    sd_bus_message_unref(call);
    return std::unexpected(Failure{Failure::Kind::failed, "the Screenshot call could not be made"});
  }
  portal::Failure failure;
  portal::Response response = portal::await_response(bus.bus, call, token, kResponseLimitUs, stopped, failure);
  sd_bus_message_unref(call);
  if (!response) {
    const auto kind = failure.kind == portal::Failure::Kind::call ? Failure::Kind::unavailable : Failure::Kind::failed;
    return std::unexpected(Failure{kind, "Screenshot: " + failure.text});
  }
  if (response.code() == 1) return std::unexpected(Failure{Failure::Kind::refused, "the screenshot was refused"});
  if (!response.granted()) return std::unexpected(Failure{Failure::Kind::failed, "the screenshot ended without a picture"});
  std::string uri;
  response.read_results([&uri](const char* key, sd_bus_message* m) {
    return std::strcmp(key, "uri") == 0 && portal::read_string_or_path(m, uri);
  });
  const auto path = path_of(uri);
  if (!path) return std::unexpected(Failure{Failure::Kind::failed, "the desktop portal gave no picture file"});
  return *path;
}

}  // namespace platform::screenshot_portal
