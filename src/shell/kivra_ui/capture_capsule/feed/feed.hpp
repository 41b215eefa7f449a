#pragma once
// The capture capsule's feed: a thread that follows the capture host's status, wakes the capsule,
// turns each change into capsule effects and hands the finished capture's thumbnail over. Where
// screen capture is not allowed, the capsule gets the capture-permission notice instead.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include "capture_host/feed.hpp"
#include "capture_host/progress.hpp"

namespace tavrin::kivra_ui::capture_capsule::feed {

// The capture's phase changed.
struct StatusChanged {
  std::uint64_t capture = 0;
  std::uint8_t phase = 0;
  bool operator==(const StatusChanged&) const = default;
};
// A new current capture, with its bundle folder when known.
struct CurrentCapture {
  std::uint64_t capture = 0;
  std::optional<std::filesystem::path> bundle;
  bool operator==(const CurrentCapture&) const = default;
};
// Screen capture is not allowed: the capsule shows how to allow it.
struct PermissionNotice {
  bool operator==(const PermissionNotice&) const = default;
};
using Effect = std::variant<StatusChanged, CurrentCapture, PermissionNotice>;

// A decoded image, as the capsule shows it.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
  bool operator==(const Image&) const = default;
};
// Decodes encoded image bytes (the app's image cache); none when they cannot be decoded.
using Decoder = std::function<std::optional<Image>(const std::vector<std::uint8_t>&)>;

// What the feed reaches of the capsule overlay: every call queues work for the main thread.
struct Capsule {
  std::function<void()> wake;                         // an empty refresh request
  std::function<void(const Effect&)> post;            // one effect, in order
  std::function<void(const Image&)> show_thumbnail;   // the finished capture's thumbnail
};

// What the feed remembers between two changes.
struct Remembered {
  std::uint64_t capture = 0;
  std::optional<std::filesystem::path> bundle;
  std::optional<std::uint8_t> phase;
  bool thumbnail_shown = false;
};

// The effects of one status copy against what was remembered (which it updates).
std::vector<Effect> effects_of(Remembered& remembered, const capture_host::CaptureStatus& status);

// "frames/frame-01.png" of the bundle, else "contact-sheet.png"; none when neither reads and
// decodes.
std::optional<Image> load_thumbnail(const Decoder& decode, const std::filesystem::path& bundle);

// The process-wide capture-permission flag: set when the notice was posted.
bool capture_permission_missing();
void clear_capture_permission_flag();

// The feed thread's body. Waits `timeout` at a time (an hour in the app) and waits again after a
// quiet spell; returns once every sender of the host's notices is gone.
void run(capture_host::CaptureFeed feed, Capsule capsule, Decoder decode,
         std::chrono::nanoseconds timeout = std::chrono::hours(1));

// The capture the capsule follows in a progress snapshot: the one recording, else the newest
// stopped one, else the last settled one, with its stage as the phase (5: written). A capture is
// numbered anew whenever its bundle differs from the one followed before.
struct Numbering {
  std::uint64_t capture = 0;
  std::optional<std::filesystem::path> bundle;
};
capture_host::CaptureStatus status_of(Numbering& numbering, const capture_host::ProgressSnapshot& snapshot);

// The feed thread's body over the host's progress feed: each wake-up reads the snapshot. Returns
// once the feed's senders are gone.
void run(base::Receiver<capture_host::Wake> wakes, std::shared_ptr<capture_host::ProgressFeed> progress, Capsule capsule,
         Decoder decode, std::chrono::nanoseconds timeout = std::chrono::hours(1));

}  // namespace tavrin::kivra_ui::capture_capsule::feed
