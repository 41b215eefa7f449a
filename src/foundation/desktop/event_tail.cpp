#include "desktop/event_tail.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/file.hpp"

namespace tavrin::desktop::events {

namespace {

constexpr std::size_t kReadChunk = 16'384;

}  // namespace

void EventTail::reset() {
  offset_ = 0;
  identity_.reset();
  partial_.clear();
  discarding_ = false;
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
  // Never past the size seen at the start: a writer appending meanwhile is read next time.
  std::uint64_t left = size - offset_;
  char buffer[kReadChunk];
  while (left > 0) {
    const auto got =
        base::file::read_some(fd, std::span(buffer, static_cast<std::size_t>(std::min<std::uint64_t>(left, kReadChunk))));
    if (!got) return std::unexpected(got.error().report("could not read " + path_.string()));
    if (*got == 0) break;
    offset_ += *got;
    left -= *got;
    take_bytes(std::string_view(buffer, *got));
  }
  return {};
}

void EventTail::take_bytes(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, end);
    if (!discarding_) {
      if (partial_.size() + piece.size() > kLineLimit) {
        partial_.clear();
        discarding_ = true;
      } else {
        partial_.append(piece);
      }
    }
    if (end == std::string_view::npos) return;
    finish_line();
    bytes.remove_prefix(end + 1);
  }
}

void EventTail::finish_line() {
  if (!discarding_) {
    if (auto event = parse_event(partial_)) {
      if (const auto* context = std::get_if<event::Context>(&*event)) context_ = context->application;
      if (std::holds_alternative<event::SessionStarted>(*event)) {
        events_.clear();
        context_.reset();
      }
      events_.push_back(std::move(*event));
      while (events_.size() > kRetained) events_.pop_front();
    }
  }
  partial_.clear();
  discarding_ = false;
}

}  // namespace tavrin::desktop::events
