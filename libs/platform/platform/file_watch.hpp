#pragma once
// One file in a folder, watched through inotify: a callback on a thread of its own each time the
// file is written and closed or another file is renamed over it (the atomic replace every writer
// of ours uses). Changes that arrive together are reported once.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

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

}  // namespace platform::file_watch
