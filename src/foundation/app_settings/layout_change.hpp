#pragma once
// The published shortcut bindings follow the keyboard layout. Some of their key codes are found
// on the layout (the meeting shortcut is the key that types "v"), so after a change of input
// source the layout is read again and the bindings are built anew. The platform's notice may
// come on any thread; the follower runs on the dictation loop's thread, a second after the
// notice, by when the platform has settled on the new layout.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/clock.hpp"
#include "keyboard/keyboard.hpp"

namespace tavrin::app_settings {

// The platform reports a change of input source (any thread).
void note_input_source_changed();

class LayoutFollower {
 public:
  static constexpr std::chrono::seconds kDelay{1};

  // The layout in the keyboard cache (loaded now when there is none) is the one a change is
  // compared with; notices from before are no change.
  explicit LayoutFollower(const base::Clock& clock = base::steady_clock());

  // One turn of the loop. A new notice arms the one-shot timer; when it has run out, the layout
  // is read again, and when it differs from the last one seen, "keyboard layout changed" is
  // logged and the bindings are rebuilt. Answers whether they were.
  bool turn();
  // When a turn next has work: now for a notice not taken in yet, the timer's end while it runs,
  // none otherwise (a new notice rings the change bells of apply.hpp).
  std::optional<base::Clock::time_point> due() const;

 private:
  const base::Clock& clock_;
  std::uint64_t notices_seen_ = 0;
  std::optional<base::Clock::time_point> due_;
  std::shared_ptr<const keyboard::KeyLayout> layout_;
};

}  // namespace tavrin::app_settings
