#pragma once
// The event log "live.ndjson": newline-delimited records of what the app did.

#include <filesystem>

#include "base/report.hpp"

namespace tavrin::desktop::events {

class EventWriter {
 public:
  // Creates the log's folder and opens the log for appending.
  static base::Result<EventWriter> spawn(const std::filesystem::path& path);

  EventWriter(EventWriter&& other) noexcept;
  EventWriter& operator=(EventWriter&&) = delete;
  ~EventWriter();

  const std::filesystem::path& path() const { return path_; }

 private:
  EventWriter(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::filesystem::path path_;
};

}  // namespace tavrin::desktop::events
