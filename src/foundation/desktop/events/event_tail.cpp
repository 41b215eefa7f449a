#include "desktop/events/event_tail.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/file.hpp"

namespace tavrin::desktop::events {

void EventTail::reset() {
  offset_ = 0;
  identity_.reset();
  lines_ = base::file::LineReader(-1, kLineLimit);
  events_.clear();
  context_.reset();
}

base::Result<void> EventTail::poll() {
  auto file = base::file::open(path_, O_RDONLY);
  if (!file) {
    if (file.error().kind() == base::file::ErrorKind::not_found) {
      reset();
      return {};
    }
    return std::unexpected(base::Report(file.error()));
  }
  const int fd = file->get();
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(base::errno_report("could not read the metadata of " + path_.string()));
  const auto size = static_cast<std::uint64_t>(info.st_size);
  const Identity identity{info.st_dev, info.st_ino};
  if (size < offset_ || (identity_ && *identity_ != identity)) reset();
  identity_ = identity;
  if (::lseek(fd, static_cast<off_t>(offset_), SEEK_SET) < 0) {
    return std::unexpected(base::errno_report("could not seek in " + path_.string()));
  }
  // Never past the size seen at the start: a writer appending meanwhile is read next time. A
  // line not yet ended stays in the reader for the next poll.
  lines_.read_on(fd, size - offset_);
  const std::uint64_t from = offset_;
  const std::uint64_t consumed = lines_.consumed();
  for (;;) {
    auto line = lines_.next();
    offset_ = from + (lines_.consumed() - consumed);
    if (!line) return std::unexpected(line.error().report("could not read " + path_.string()));
    if (!*line) break;
    if (!(*line)->too_long) take_line((*line)->text);
  }
  return {};
}

void EventTail::take_line(std::string_view line) {
  if (auto event = parse_event(line)) {
    if (const auto* context = std::get_if<event::Context>(&*event)) context_ = context->application;
    if (std::holds_alternative<event::SessionStarted>(*event)) {
      events_.clear();
      context_.reset();
    }
    events_.push_back(std::move(*event));
    while (events_.size() > kRetained) events_.pop_front();
  }
}

}  // namespace tavrin::desktop::events
