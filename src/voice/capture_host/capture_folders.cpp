// The captures' settings and folders: where new captures go, their names, their permissions, and
// their removal.

#include <malloc.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "app_settings/apply.hpp"
#include "base/log.hpp"
#include "capture_host/capture_host.hpp"
#include "capture_host/host_slots.hpp"

namespace tavrin::capture_host {

// --- Settings and folders --------------------------------------------------------------------

app_settings::CaptureSettings capture_settings() {
  const auto snapshot = app_settings::settings_snapshot();
  return snapshot && snapshot->settings ? snapshot->settings->capture : app_settings::CaptureSettings{};
}

std::filesystem::path builtin_captures_folder() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data == '/')
    return std::filesystem::path(data) / "marvex" / "captures";
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
    return std::filesystem::path(home) / ".local" / "share" / "marvex" / "captures";
  return ".";
}

std::filesystem::path captures_folder() {
  const auto settings = capture_settings();
  return settings.folder ? std::filesystem::path(*settings.folder) : builtin_captures_folder();
}

base::Result<std::filesystem::path> name_new_capture(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error || !std::filesystem::is_directory(folder))
    return std::unexpected(base::Report("could not create " + folder.string()).caused_by(error.message()));
  if (::chmod(folder.c_str(), 0700) != 0)
    return std::unexpected(base::Report("could not restrict " + folder.string()));
  // Stamps only grow within the process, so that two captures in one millisecond get two names.
  static std::mutex stamp_mutex;
  static std::uint64_t last_stamp = 0;
  std::uint64_t stamp = 0;
  {
    std::lock_guard lock(stamp_mutex);
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = now.count() < 0 ? 0 : std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    stamp = ms > last_stamp ? ms : last_stamp + 1;
    last_stamp = stamp;
  }
  return create_capture_at(folder, stamp);
}

base::Result<std::filesystem::path> create_capture_at(const std::filesystem::path& folder, std::uint64_t stamp) {
  for (int n = 0; n < 100; ++n) {
    const auto name = std::to_string(stamp) + (n == 0 ? std::string() : "-" + std::to_string(n)) + ".marvex";
    const auto bundle = folder / name;
    if (::mkdir(bundle.c_str(), 0700) == 0) return bundle;
    if (errno != EEXIST) return std::unexpected(base::Report("could not create " + bundle.string()));
  }
  return std::unexpected(base::Report("could not name a new capture in " + folder.string()));
}

void release_freed_memory() {
  // A capture's frames, encoder and key-frame renders are freed on the threads that made them,
  // into arenas of their own, which the allocator keeps unless asked to give them back.
  ::malloc_trim(0);
}

void remove_capture(const std::filesystem::path& bundle) {
  std::error_code error;
  std::filesystem::remove_all(bundle, error);
  if (error && error != std::errc::no_such_file_or_directory)
    BASE_WARN(kTarget, "could not remove a capture", {"error", error.message()}, {"bundle", bundle});
}

void restrict_bundle(const std::filesystem::path& bundle) {
  const auto restrict = [](const std::filesystem::path& path, mode_t mode) {
    if (::chmod(path.c_str(), mode) != 0)
      BASE_WARN(kTarget, "could not restrict a capture file", {"error", std::strerror(errno)}, {"path", path});
  };
  std::vector<std::filesystem::path> stack{bundle};
  restrict(bundle, 0700);
  while (!stack.empty()) {
    const auto folder = std::move(stack.back());
    stack.pop_back();
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      const auto status = it->symlink_status(error);
      if (error) break;
      if (std::filesystem::is_directory(status)) {
        restrict(it->path(), 0700);
        stack.push_back(it->path());
      } else if (std::filesystem::is_regular_file(status)) {
        restrict(it->path(), 0600);
      }
    }
  }
}

}  // namespace tavrin::capture_host
