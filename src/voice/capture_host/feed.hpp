#pragma once
// The capture host's status as its followers see it: the host changes the shared record and
// sends a notice (no data) to every follower; a follower wakes on a notice and copies the record.
// A follower learns apart from a quiet spell that the host is gone (every sender dropped), so
// that its loop can end instead of waking again at once.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/channel.hpp"

namespace tavrin::capture_host {

// The host's shared capture status (the fields the capsule follows).
struct CaptureStatus {
  std::uint64_t capture = 0;  // the current capture's number; 0 none
  std::uint8_t phase = 0;     // 5: the capture is finished and its bundle written
  std::optional<std::filesystem::path> bundle;
  std::optional<std::string> failure;
  std::vector<std::string> notices;
  bool operator==(const CaptureStatus&) const = default;
};

struct StatusRecord {
  std::mutex mutex;
  CaptureStatus status;
};

struct Notice {};

enum class WaitEnd : std::uint8_t { timeout, disconnected };

// One follower's end: its notice receiver and the shared record.
class CaptureFeed {
 public:
  CaptureFeed(base::Receiver<Notice> notices, std::shared_ptr<StatusRecord> record)
      : notices_(std::move(notices)), record_(std::move(record)) {}

  // Waits for a notice at most `timeout`; takes the notices already waiting with it (a burst is
  // one wake-up) and returns a copy of the status taken under its lock. Fails with `timeout`
  // after a quiet `timeout`, with `disconnected` once every sender is gone.
  std::expected<CaptureStatus, WaitEnd> wait_for_change(std::chrono::nanoseconds timeout);

 private:
  base::Receiver<Notice> notices_;
  std::shared_ptr<StatusRecord> record_;
};

// The host's side: the record and a notice sender per follower. Dropping it drops every sender.
class CaptureEvents {
 public:
  CaptureEvents() : record_(std::make_shared<StatusRecord>()) {}

  // A new follower (the host's `events::subscribe`).
  CaptureFeed subscribe();
  // Changes the record under its lock, then tells every follower; followers that went away are
  // forgotten.
  void publish(const std::function<void(CaptureStatus&)>& change);

 private:
  std::shared_ptr<StatusRecord> record_;
  std::mutex mutex_;
  std::vector<base::Sender<Notice>> followers_;
};

}  // namespace tavrin::capture_host
