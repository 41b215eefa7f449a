#pragma once
// The desktop's open, save and folder dialogs: the desktop portal's FileChooser on the session
// bus, or zenity where no portal answers. One `Chooser` shows one dialog at a time on the
// calling thread; another thread may stop it.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::file_chooser {

enum class Kind : std::uint8_t { open, save, folder };

struct Filter {
  std::string name;
  std::vector<std::string> extensions;  // "txt", without the dot
};

struct Dialog {
  Kind kind = Kind::open;
  std::string title;
  std::vector<Filter> filters;
  std::optional<std::string> directory;
  std::optional<std::string> file_name;
  // The X window the dialog belongs to; none: no parent.
  std::optional<std::uint64_t> parent;
};

struct Answer {
  enum class Kind : std::uint8_t { picked, cancelled, unavailable, failed };
  Kind kind = Kind::cancelled;
  std::string text;  // the path picked, or what failed
};

// The message of a desktop with neither road.
inline constexpr const char* kNoDialog = "no file dialog is available: install xdg-desktop-portal or zenity";

// zenity's arguments for the dialog, its program name first.
std::vector<std::string> zenity_arguments(const Dialog& dialog);
// The path of a file: URI, percent escapes decoded; none for any other scheme.
std::optional<std::string> path_of_uri(const std::string& uri);

class Chooser {
 public:
  // Shows the dialog and waits for its answer: the portal's first, else zenity's, else
  // `unavailable` with `kNoDialog`. A stopped dialog answers `cancelled`.
  Answer run(const Dialog& dialog);
  // Ends the dialog being shown (the portal request's Close, or killing zenity); a later `run`
  // ends at once.
  void stop();

 private:
  Answer run_portal(const Dialog& dialog, bool& reached);
  Answer run_zenity(const Dialog& dialog);
  std::atomic<bool> stopped_{false};
  std::mutex mutex_;
  pid_t zenity_ = -1;  // under mutex_
};

}  // namespace platform::file_chooser
