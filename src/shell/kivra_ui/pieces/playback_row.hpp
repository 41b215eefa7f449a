#pragma once
// The meetings window's playback row, refreshed from the activity store on every update of the
// window state.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "desktop/activity/activity.hpp"

namespace tavrin::kivra_ui::inline pieces {

// The window's side: the last snapshot it showed, the held mark the meetings window sets on it,
// and the window's notice.
struct PlaybackRow {
  std::optional<desktop::activity::Snapshot> copy;
  bool held = false;
  std::optional<std::string> notice;
};

struct PlaybackView {
  // The meetings pane is current, its meeting view is active and the copy's meeting is selected.
  bool shows_copy_meeting = false;
  // The host link still waits for its host to attach.
  bool host_waiting = false;
  // Sends the app shell the stop-playback request; an error text comes back on failure.
  std::function<std::optional<std::string>()> stop_playback;
  // Asks for another refresh after the delay.
  std::function<void(std::chrono::nanoseconds)> refresh_after;
};

// Returns whether the window's copy (or its notice) changed.
bool refresh_playback_row(PlaybackRow& row, const PlaybackView& view);

}  // namespace tavrin::kivra_ui::pieces
