#include "platform/mpris.hpp"

#include <systemd/sd-bus.h>

#include <cstring>
#include <memory>

namespace platform::mpris {

namespace {

constexpr const char* kPath = "/org/mpris/MediaPlayer2";
constexpr const char* kPlayer = "org.mpris.MediaPlayer2.Player";
constexpr std::string_view kPrefix = "org.mpris.MediaPlayer2.";

struct BusDeleter {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using Bus = std::unique_ptr<sd_bus, BusDeleter>;

base::Result<Bus> session() {
  sd_bus* bus = nullptr;
  if (int status = sd_bus_open_user(&bus); status < 0)
    return std::unexpected(base::Report("could not reach the session bus").caused_by(std::strerror(-status)));
  return Bus(bus);
}

bool call(const std::string& player, const char* method) {
  auto bus = session();
  if (!bus) return false;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const int status = sd_bus_call_method(bus->get(), player.c_str(), kPath, kPlayer, method, &error, nullptr, "");
  sd_bus_error_free(&error);
  return status >= 0;
}

}  // namespace

base::Result<std::vector<std::string>> players() {
  auto bus = BASE_TRY(session());
  char** names = nullptr;
  if (int status = sd_bus_list_names(bus.get(), &names, nullptr); status < 0)
    return std::unexpected(base::Report("could not list the session bus's names").caused_by(std::strerror(-status)));
  std::vector<std::string> out;
  for (char** name = names; name != nullptr && *name != nullptr; ++name) {
    if (std::string_view(*name).starts_with(kPrefix)) out.emplace_back(*name);
    std::free(*name);
  }
  std::free(names);
  return out;
}

std::optional<std::string> playback_status(const std::string& player) {
  auto bus = session();
  if (!bus) return std::nullopt;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  char* status = nullptr;
  const int read = sd_bus_get_property_string(bus->get(), player.c_str(), kPath, kPlayer, "PlaybackStatus", &error, &status);
  sd_bus_error_free(&error);
  if (read < 0 || status == nullptr) return std::nullopt;
  std::string out = status;
  std::free(status);
  return out;
}

bool pause(const std::string& player) { return call(player, "Pause"); }
bool play(const std::string& player) { return call(player, "Play"); }

}  // namespace platform::mpris
