#include "desktop/event_tail.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tavrin::desktop::events {

namespace {

constexpr std::size_t kReadChunk = 16'384;

struct Descriptor {
  int fd;
  ~Descriptor() { ::close(fd); }
};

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
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      reset();
      return {};
    }
    return std::unexpected(base::errno_report("could not open " + path_.string()));
  }
  Descriptor file{fd};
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
    const ssize_t got = ::read(fd, buffer, static_cast<std::size_t>(std::min<std::uint64_t>(left, kReadChunk)));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(base::errno_report("could not read " + path_.string()));
    }
    if (got == 0) break;
    offset_ += static_cast<std::uint64_t>(got);
    left -= static_cast<std::uint64_t>(got);
    take_bytes(std::string_view(buffer, static_cast<std::size_t>(got)));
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
