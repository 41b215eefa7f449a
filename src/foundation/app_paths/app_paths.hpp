#pragma once
// The app data folder and its fixed sub-folders. Every file the app keeps lives below it.

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/report.hpp"

namespace tavrin::app_paths {

// TAVRIN_APPLICATION_SUPPORT_DIR when set (taken as it is), else $XDG_DATA_HOME/tavrin, else
// ~/.local/share/tavrin. Reads the environment on every call and creates nothing.
base::Result<std::filesystem::path> app_data_dir();

// A write-once slot for the path of one sub-folder.
class SubdirCell {
 public:
  SubdirCell() = default;

 private:
  friend base::Result<std::filesystem::path> data_subdir(SubdirCell& cell, const char* name);
  std::mutex mutex_;
  std::atomic<bool> filled_{false};
  std::filesystem::path path_;
};

inline SubdirCell LOGS;
inline SubdirCell MODELS;

// The sub-folder `name` of the app data folder, computed on the first successful call for the
// cell and fixed afterwards. Creates nothing.
base::Result<std::filesystem::path> data_subdir(SubdirCell& cell, const char* name);

// An installed copy on Linux is a folder holding "bin/tavrin" and this marker file.
inline constexpr std::string_view INSTALL_MARKER = "tavrin.install";
// The install folder that holds `executable` (canonical path; the executable's folder's parent,
// which must contain the marker file), or none.
std::optional<std::filesystem::path> install_folder_of(const std::filesystem::path& executable);
// The install folder of the running executable, or none (a development build).
std::optional<std::filesystem::path> installed_copy();

// Sets the permission bits; a failure is only logged ("could not make this private").
void make_private(const std::filesystem::path& path, mode_t mode);

}  // namespace tavrin::app_paths
