#pragma once
// The meetings part of the main window's state: the list the feed delivered, the search, the
// selected meeting and what the pane's actions keep between turns.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/channel.hpp"
#include "kivra/edit/text_edit.hpp"
#include "kivra_ui/meetings_host/meetings_host.hpp"

namespace tavrin::kivra_ui::speakers {
struct Library;
}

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

// A meeting's speaker: its meeting, diarized id (none for a track's one speaker) and track.
struct SpeakerKey {
  std::string meeting;
  std::optional<std::string> speaker;
  meeting::MeetingSource source = meeting::MeetingSource::system;
  friend bool operator==(const SpeakerKey&, const SpeakerKey&) = default;
};

// One saved speaker as the settings list it.
struct SavedSpeakerEntry {
  std::string id;
  std::string name;
  std::string added;  // when it was added, as the list shows it
  friend bool operator==(const SavedSpeakerEntry&, const SavedSpeakerEntry&) = default;
};

// The form that adds a saved speaker from a recording of one person.
struct AddSpeakerDialog {
  kivra::edit::TextEdit name;
  std::optional<std::filesystem::path> recording;
  std::optional<std::string> error;
  // The recording's path typed by hand, offered once no file chooser could be shown.
  std::optional<kivra::edit::TextEdit> typed_path;
};

// An addition under way: its name, its stage (0 sending, 1 computing, 2 cancelling) and how much
// of the recording was sent.
struct AddingSpeaker {
  std::string name;
  std::uint8_t stage = 0;
  std::uint8_t percent = 0;
};

// The saved speakers' last change as the result line under the list says it: a speaker added
// (`several_voices`: the recording had more than one), renamed (to `name`) or deleted, or a new
// list started (`name`: the file the unreadable one was kept as).
struct SpeakersResult {
  enum class What : std::uint8_t { added, renamed, deleted, started_new };
  std::string name;
  bool several_voices = false;
  What what = What::added;
};

struct SpeakerJob;

// The library file's modification time and size, as a list read saw them.
struct LibraryStamp {
  std::int64_t modified_ns = 0;
  std::uint64_t size = 0;
  friend bool operator==(const LibraryStamp&, const LibraryStamp&) = default;
};
// What a saved-speaker list was read for: the library file's stamp (none without one) and the
// interface language.
struct SavedListStamp {
  std::optional<LibraryStamp> file;
  std::string language;
  // The key generation the list was read under: a key made or read since reads it again.
  std::uint64_t key = 0;
  friend bool operator==(const SavedListStamp&, const SavedListStamp&) = default;
};
// A list load's one message: what it was read for, and the rows or the error's text.
struct SavedListMessage {
  std::optional<LibraryStamp> file;
  std::string language;
  std::uint64_t key = 0;
  std::variant<std::vector<SavedSpeakerEntry>, std::string> rows;
};

struct MeetingsPaneState {
  kivra::edit::TextEdit search;
  // The search, lower-cased, that the items' transcript hits answer.
  std::string searched;
  // The transcripts folder typed by hand, offered when no folder chooser could be shown.
  kivra::edit::TextEdit folder_path;
  std::vector<meetings_host::MeetingListItem> meetings;
  // The feed answered once (a list or why it could not be read): until then an empty list is
  // one not read yet, and the pane shows no "No meetings yet." for it.
  bool listed = false;
  // When the update step's next look at the feed is due: one wake waits for it at a time.
  std::optional<double> next_poll;
  std::optional<std::string> load_error;
  std::optional<std::string> recording_error;
  bool recording_kept = false;  // the failed meeting's audio was saved; only its transcript failed
  std::optional<std::string> selected;
  std::optional<std::string> error;  // a refused request's text
  std::optional<float> pane_width;
  std::optional<float> switch_width;
  bool start_requested = false;
  bool stop_requested = false;
  std::optional<PlaybackState> playback;
  // Why the recording stopped playing or could not play (the audio output failed), until the
  // next play.
  std::optional<std::string> playback_error;
  // The position under the pointer while the playback track is dragged.
  std::optional<std::uint64_t> drag_position;
  std::optional<std::string> renaming;
  kivra::edit::TextEdit title_field;
  std::optional<std::string> revert_prompt;
  std::optional<std::string> delete_prompt;
  std::optional<std::pair<std::string, std::string>> copied;
  // The meeting sent to be transcribed again, until the feed shows it finished.
  std::optional<std::string> transcribing_again;
  LineEditor line_editor;
  // The meeting whose transcript shows as editable lines.
  std::optional<std::string> edit_mode;
  // The selected lines of the selected meeting.
  std::set<std::size_t> selection;
  // The selection bar's state: the assign menu is open, a delete waits for its confirmation, and
  // the lines being given to a new speaker with the name's field.
  bool delete_lines_pending = false;
  // The meeting the selected lines belong to.
  std::optional<std::string> selection_meeting;
  std::optional<std::vector<std::size_t>> new_speaker;
  kivra::edit::TextEdit new_speaker_name;

  // The speaker picker: its name field, its scope (0 every line of the speaker, 1 this turn),
  // the speaker whose remembering waits for consent, and the one being saved.
  kivra::edit::TextEdit speaker_field;
  std::uint8_t speaker_scope = 0;
  std::optional<SpeakerKey> pending_consent;
  std::optional<SpeakerKey> pending_save;

  // The saved speakers (none until read) or why they could not be read; the one being renamed
  // with its field, and the one whose delete waits for a second press.
  std::optional<std::vector<SavedSpeakerEntry>> saved_speakers;
  std::optional<std::string> saved_speakers_error;
  std::optional<std::string> renaming_saved;
  kivra::edit::TextEdit saved_name_field;
  std::optional<std::string> delete_saved;
  std::optional<AddSpeakerDialog> add_speaker;
  std::optional<AddingSpeaker> adding_speaker;
  std::optional<SpeakersResult> speakers_result;
  // A new list of saved speakers was asked for and its answer has not come.
  bool starting_new_speakers = false;
  // Why the last "Remember this speaker" failed, shown under the meeting's title.
  std::optional<std::string> remember_error;
  // The stamp the list was read for (none: read it again), the load under way, and the library
  // the window reads (none: the app's; tests hand in a fake).
  std::optional<SavedListStamp> saved_list_stamp;
  std::shared_ptr<base::Receiver<SavedListMessage>> saved_list_load;
  std::shared_ptr<const speakers::Library> speaker_library;
  // Counts the add-speaker forms opened, so that a chooser's late answer finds its own form; the
  // recording chooser is open.
  std::uint64_t add_speaker_form = 0;
  bool recording_chooser = false;
  // What the meetings folder holds, once measured; the measure under way off the main thread.
  std::optional<std::uint64_t> space_used;
  struct SpaceMeasure {
    std::atomic<bool> done{false};
    std::uint64_t bytes = 0;  // written before `done`
  };
  std::shared_ptr<SpaceMeasure> space_measure;
};

}  // namespace tavrin::kivra_ui::meetings
