#pragma once
// One file in a folder, watched through inotify: a callback on a thread of its own each time the
// file is written and closed or another file is renamed over it (the atomic replace every writer
// of ours uses). Changes that arrive together are reported once.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/fd.hpp"
#include "base/report.hpp"

namespace platform::file_watch {

class FileWatch {
 public:
  // Watches `folder` for changes to the file called `name`, calling `on_change` from a thread
  // named `thread_name` until the watch is destroyed. An error when the folder cannot be watched.
  static base::Result<std::unique_ptr<FileWatch>> start(const std::filesystem::path& folder, std::string name,
                                                        std::string thread_name, std::function<void()> on_change);
  ~FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  struct State;

 private:
  explicit FileWatch(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// A folder and the folders in it, watched through inotify without a thread: `take_changes` says
// whether anything in them was made, written, renamed or removed since it was last asked, for a
// reader that looks on its own turns (one read of the queue in place of a walk of every file).
// A folder made in the watched one is watched from the moment it is seen.
class FolderWatch {
 public:
  // An error when the folder cannot be watched (it does not exist, or the watches ran out).
  static base::Result<std::unique_ptr<FolderWatch>> start(const std::filesystem::path& folder);
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // True when something changed since the last call, or when the watch can no longer tell (its
  // queue overflowed, or the folder itself went): then `broken` says so and the caller starts again.
  bool take_changes();
  bool broken() const { return broken_; }

 private:
  FolderWatch(base::Fd fd, std::filesystem::path folder, int top);
  base::Fd fd_;
  std::filesystem::path folder_;
  int top_;
  bool broken_ = false;
};

}  // namespace platform::file_watch
