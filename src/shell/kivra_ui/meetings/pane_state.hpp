#pragma once
// The meetings part of the main window's state: the list the feed delivered, the search, the
// selected meeting and what the pane's actions keep between turns.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kivra/edit/text_edit.hpp"
#include "kivra_ui/meetings_host/meetings_host.hpp"

namespace tavrin::kivra_ui::meetings {

// The meeting whose recording the window plays, where and whether it plays.
struct PlaybackState {
  std::string id;
  std::uint64_t position_ms = 0;
  std::uint64_t end_ms = 0;
  bool playing = false;
  // The time the position was last set, on the update step's clock, while playing.
  std::optional<double> since;
};

// The transcript line being edited: its meeting and index, its field, and whether the field holds
// an edit not sent yet.
struct LineEditor {
  std::string meeting;
  std::size_t line = 0;
  kivra::edit::TextEdit field;
  bool editing = false;
  bool pending = false;
};

struct MeetingsPaneState {
  kivra::edit::TextEdit search;
  std::vector<meetings_host::MeetingListItem> meetings;
  std::optional<std::string> load_error;
  std::optional<std::string> recording_error;
  std::optional<std::string> selected;
  std::optional<std::string> error;  // a refused request's text
  std::optional<float> pane_width;
  std::optional<float> switch_width;
  bool start_requested = false;
  bool stop_requested = false;
  std::optional<PlaybackState> playback;
  // The position under the pointer while the playback track is dragged.
  std::optional<std::uint64_t> drag_position;
  std::optional<std::string> renaming;
  kivra::edit::TextEdit title_field;
  std::optional<std::string> revert_prompt;
  std::optional<std::string> delete_prompt;
  std::optional<std::pair<std::string, std::string>> copied;
  // The meeting sent to be transcribed again, until the feed shows it finished.
  std::optional<std::string> transcribing_again;
  // The meeting's actions menu is open.
  bool more_open = false;
  LineEditor line_editor;
  // The meeting whose transcript shows as editable lines.
  std::optional<std::string> edit_mode;
  // The selected lines of the selected meeting.
  std::set<std::size_t> selection;
  // The selection bar's state: the assign menu is open, a delete waits for its confirmation, and
  // the lines being given to a new speaker with the name's field.
  bool assign_open = false;
  bool delete_lines_pending = false;
  std::optional<std::vector<std::size_t>> new_speaker;
  kivra::edit::TextEdit new_speaker_name;
};

}  // namespace tavrin::kivra_ui::meetings
