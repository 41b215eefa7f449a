#include "audio/lid.hpp"

#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "base/log.hpp"
#include "base/thread.hpp"

namespace tavrin::audio::lid {

namespace {

const std::filesystem::path kLidFolder = "/proc/acpi/button/lid";

bool has_lid(const std::filesystem::path& folder) {
  std::error_code error;
  return std::filesystem::is_directory(folder, error);
}

}  // namespace

bool is_lid_closed_in(const std::filesystem::path& lid_folder) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(lid_folder, error), end; !error && it != end; it.increment(error)) {
    std::ifstream file(it->path() / "state");
    std::string line;
    // "state:      closed"
    if (std::getline(file, line) && line.find("closed") != std::string::npos) return true;
  }
  return false;
}

bool is_lid_closed() { return is_lid_closed_in(kLidFolder); }

void watch(std::function<void()> callback) {
  static std::once_flag once;
  std::call_once(once, [&] {
    if (!has_lid(kLidFolder)) return;
    // ACPI sends no notification a process can wait on without privileges, so the state is read
    // once a second.
    static std::jthread poller = base::spawn("lid-watch", [callback = std::move(callback)](std::stop_token stop) {
      bool closed = is_lid_closed();
      while (!stop.stop_requested()) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const bool now = is_lid_closed();
        if (now != closed) {
          closed = now;
          callback();
        }
      }
    });
  });
}

}  // namespace tavrin::audio::lid
