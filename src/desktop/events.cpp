#include "desktop/events.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace tavrin::desktop::events {

base::Result<EventWriter> EventWriter::spawn(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) return std::unexpected(base::Report(error).context("could not create " + path.parent_path().string()));
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(base::errno_report("could not open the event log " + path.string()));
  // The writer thread and the event records arrive with the app shell; until then nothing
  // writes to the log.
  return EventWriter(fd, path);
}

EventWriter::EventWriter(EventWriter&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

EventWriter::~EventWriter() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace tavrin::desktop::events
