#pragma once
// The shell's overlay windows besides the main window: the two meeting capsules, which the
// shell shows and hides with the meeting phase, and the ink overlay of screen capture.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/channel.hpp"
#include "capture_host/sink/capsule_sink.hpp"
#include "kivra/overlay/overlay.hpp"
#include "meeting/events.hpp"

namespace tavrin::macos_kivra {

// An overlay the shell keeps until its scene lands: its name, its size in points and whether it
// stays out of captures, with a handle that has no host yet, so that its requests do nothing.
struct ShellOverlay {
  std::string name;
  float width = 0.0F;
  float height = 0.0F;
  bool capture_excluded = false;
  kivra::overlay::OverlayHandleBase handle;
};

struct MeetingCapsules {
  ShellOverlay capsule;            // "Tavrin meeting", 420 × 64
  ShellOverlay recording_capsule;  // "Tavrin meeting recording", 640 × 48
  std::shared_ptr<std::atomic<std::uint64_t>> generation;
  // What the capsule code leaves for its next turn.
  struct Pending {
    std::mutex mutex;
    std::optional<std::uint64_t> value;
  };
  std::shared_ptr<Pending> pending;
  // The capsules' buttons reach the meeting worker through it.
  base::Sender<meeting::CapsuleRequest> requests;
};

MeetingCapsules create_meeting_capsules(base::Sender<meeting::CapsuleRequest> requests);

// "Tavrin ink", 1440 × 900, left out of captures unless `show_overlays_in_recordings` is on.
ShellOverlay create_ink_overlay(bool show_overlays_in_recordings);
// The same with the setting as the running app applied it.
ShellOverlay create_ink_overlay();

// Hands the capture capsule's sink to the screen-capture host; a second sink is released.
bool publish_capsule_sink(std::shared_ptr<capture_host::sink::CapsuleSink> sink);

}  // namespace tavrin::macos_kivra
