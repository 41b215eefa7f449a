#pragma once
// Following the event log from outside: each poll reads what was appended since the last one,
// notices truncation, replacement and removal, and keeps the records of the current session.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "base/file.hpp"
#include "base/report.hpp"
#include "desktop/events/voice_event.hpp"

namespace tavrin::desktop::events {

class EventTail {
 public:
  static constexpr std::size_t kLineLimit = 1'048'576;
  static constexpr std::size_t kRetained = 1'024;

  explicit EventTail(std::filesystem::path path) : path_(std::move(path)) {}

  // Reads what was appended since the last poll; a missing file resets the tail.
  base::Result<void> poll();

  const std::filesystem::path& path() const { return path_; }
  // The retained records of the current session, oldest first.
  const std::deque<VoiceEvent>& events() const { return events_; }
  std::deque<VoiceEvent> take_events() { return std::exchange(events_, {}); }
  // The application of the latest context record of this session: unset when there was none,
  // none when that record named no application.
  const std::optional<std::optional<std::string>>& context() const { return context_; }

 private:
  struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const Identity&, const Identity&) = default;
  };
  void reset();
  void take_line(std::string_view line);

  std::filesystem::path path_;
  std::uint64_t offset_ = 0;
  std::optional<Identity> identity_;
  base::file::LineReader lines_{-1, kLineLimit};
  std::deque<VoiceEvent> events_;
  std::optional<std::optional<std::string>> context_;
};

}  // namespace tavrin::desktop::events
