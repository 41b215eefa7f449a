#pragma once
// The capture capsule's feed: a thread that follows the capture host's progress, turns each
// change into capsule updates and hands the finished capture's thumbnail over. Where screen
// capture is not allowed, the capsule gets the capture-permission notice instead.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "capture_host/progress.hpp"
#include "kivra_ui/capture_capsule/model.hpp"

namespace tavrin::kivra_ui::capture_capsule::feed {

// A decoded image, as the capsule shows it.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
  bool operator==(const Image&) const = default;
};
// Decodes encoded image bytes (the app's image cache); none when they cannot be decoded.
using Decoder = std::function<std::optional<Image>(const std::vector<std::uint8_t>&)>;

// "frames/frame-01.png" of the bundle, else "contact-sheet.png"; none when neither reads and
// decodes.
std::optional<Image> load_thumbnail(const Decoder& decode, const std::filesystem::path& bundle);

// The capture host's status as the capsule follows it: the settled capture, the recent ones and
// the recording in progress. Codes: 0 recording, 1 to 4 processing, 5 copied, 6 gone, 7 failed.
struct FollowedStatus {
  struct Current {
    std::filesystem::path folder;
    // The narration's word count and the reason it is missing, when it was made.
    std::optional<std::pair<std::uint64_t, std::optional<std::string>>> narration;
    std::optional<std::string> error;
    std::uint8_t code = 0;
  };
  struct Recent {
    std::filesystem::path folder;
    bool gone = false;
    std::uint8_t code = 0;
  };
  struct Recording {
    std::filesystem::path folder;
    bool material = false;  // the capture already holds recorded material
  };
  std::optional<Current> current;
  std::vector<Recent> recent;
  std::optional<Recording> recording;
};
// The progress snapshot in that shape: its stopped captures and then its last one are the recent
// ones, the last one is the current one, and a capture that went live holds material.
FollowedStatus followed_status(const capture_host::ProgressSnapshot& snapshot);

// The feed thread's memory between two statuses.
struct FeedMemory {
  std::vector<std::filesystem::path> known;
  std::optional<std::filesystem::path> tracked;
  std::uint8_t tracked_code = 0;
  bool seen = false;  // a status came before: `last_current` holds its current capture
  std::optional<std::filesystem::path> last_current;
  bool had_material = false;
};

// The capsule's updates for one status, in order; updates the memory.
std::vector<CapsuleUpdate> diff(FeedMemory& memory, const FollowedStatus& status);

// What the feed reaches of the capsule and the ink overlay: each call queues work for the main
// thread.
struct CapsuleFeedTarget {
  std::function<void(CapsuleUpdate)> update;
  std::function<void(const Image&)> show_thumbnail;
  std::function<void()> poke_ink;  // the ink overlay runs a frame and reads the capture's ink
  // The Screen Recording notice and its watch.
  std::function<void()> permission_needed;
};

// One status for the capsule: the ink is poked, the first key frame of a copied capture goes
// ahead of the updates, and a failure while screen capture is not allowed becomes the Screen
// Recording notice.
void follow_status(FeedMemory& memory, const FollowedStatus& status, const CapsuleFeedTarget& capsule,
                   const Decoder& decode);

// The feed thread's body over the host's progress feed: each wake-up reads the snapshot. Returns
// once the feed's senders are gone.
void run(base::Receiver<capture_host::Wake> wakes, std::shared_ptr<capture_host::ProgressFeed> progress,
         CapsuleFeedTarget capsule, Decoder decode, std::chrono::nanoseconds timeout = std::chrono::hours(1));

}  // namespace tavrin::kivra_ui::capture_capsule::feed
