#include "kivra_ui/pieces/playback_row.hpp"

namespace tavrin::kivra_ui::inline pieces {

bool refresh_playback_row(PlaybackRow& row, const PlaybackView& view) {
  if (!row.copy) return false;
  if (!view.shows_copy_meeting) {
    row.copy.reset();
    if (view.stop_playback) {
      if (auto error = view.stop_playback()) row.notice = std::move(*error);
    }
    return true;
  }
  if (view.host_waiting) return false;

  bool changed = false;
  if (auto notice = desktop::activity::take_notice()) {
    row.notice = std::move(*notice);
    changed = true;
  }
  const auto current = desktop::activity::snapshot();
  if (!current) {
    if (!row.held) {
      row.copy.reset();
      changed = true;
    }
  } else if (*current != *row.copy && !row.held) {
    row.copy = *current;
    changed = true;
  }
  if (current && current->playing && view.refresh_after) view.refresh_after(std::chrono::milliseconds(200));
  return changed;
}

}  // namespace tavrin::kivra_ui::pieces
