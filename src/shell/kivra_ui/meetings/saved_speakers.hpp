#pragma once
// The speakers part of the Meetings settings: the user's own name, speaker recognition and the
// visual identification switches, the saved speakers with their rename and two-press delete,
// and adding a saved speaker from a recording of one person, with the progress of that job.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app_paths/app_paths.hpp"
#include "base/report.hpp"
#include "kivra/el/file_dialog.hpp"
#include "kivra_ui/pieces/rows.hpp"
#include "kivra_ui/window_state.hpp"
#include "speaker_id/sample.hpp"

namespace tavrin::kivra_ui::meetings {

// The record an add-speaker job shares with the window: its progress, its outcome and the
// wake-up the window registers. Each part has its own lock.
struct SpeakerJob {
  struct Sending {
    std::uint64_t sent = 0;
    std::uint64_t total = 0;
  };
  struct Computing {};
  using Event = std::variant<Sending, Computing>;
  struct Progress {
    bool computing = false;
    std::uint8_t percent = 0;
  };
  // The added speaker's name and whether the recording held several voices, or the error.
  struct Added {
    std::string name;
    bool several_voices = false;
  };
  using Outcome = std::variant<Added, std::string>;

  // Stores the event (sending: the share sent, in whole percent up to 100; computing: 0), then
  // wakes the window. Runs on the worker thread.
  void report_progress(const Event& event);
  // Calls the wake-up, if one is registered, with its lock held.
  void notify();

  // The name being added and its recording, as the form had them; the cancel flag the upload
  // watches.
  std::string name;
  std::optional<std::filesystem::path> recording;
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  bool cancelled() const { return cancel->load(); }

  Progress progress() const;
  std::optional<Outcome> outcome() const;
  void set_outcome(Outcome outcome);
  void set_wake(std::function<void()> wake);

 private:
  mutable std::mutex progress_lock_;
  Progress progress_;
  mutable std::mutex outcome_lock_;
  std::optional<Outcome> outcome_;
  std::mutex wake_lock_;
  std::function<void()> wake_;
};

// The cloud service's voice-sample request, its prints read as a meeting's are.
const speaker_id::sample::VoiceUpload& cloud_voice_upload();

// The body of the worker that adds a saved speaker from a recording, on a thread of its own: the
// upload's progress reaches the job, its outcome (the speaker added, or the error on one line)
// replaces any the window has not read yet, the job leaves the add-speaker slot, and then the
// window is woken. Without a data folder nothing is tried.
void add_speaker_from_recording(const std::filesystem::path& recording, std::string name, const std::shared_ptr<SpeakerJob>& job,
                                base::Result<std::filesystem::path> (*data_folder)() = &app_paths::app_data_dir,
                                const speaker_id::sample::VoiceUpload& upload = cloud_voice_upload());

// The rows of the "Speakers" section, in order.
std::vector<kivra::el::El> speaker_settings_rows(const DesktopWindowState& state, const ViewContext& context);
// The "Your name" row.
kivra::el::El your_name_row(const DesktopWindowState& state, const ViewContext& context);
// Applies the rename field to the renamed saved speaker; blank ends the rename and sends nothing.
void rename_saved_speaker_commit(DesktopWindowState& state);
// The first press arms the delete, a second on the same entry sends it.
void delete_saved_speaker(DesktopWindowState& state, const std::string& id);
// Asks the app to keep the unreadable library aside and start a new list (once until it answers).
void start_new_saved_speakers(DesktopWindowState& state);
void start_saved_speaker_rename(DesktopWindowState& state, const std::string& id);

// Appends the add-speaker rows: the last addition's notice, the progress of one under way, the
// "Add speaker" row or its form.
void add_speaker_rows(std::vector<kivra::el::El>& rows, const DesktopWindowState& state, const ViewContext& context);
void open_add_speaker_dialog(DesktopWindowState& state);
void close_add_speaker_dialog(DesktopWindowState& state);
void save_added_speaker(DesktopWindowState& state);
void cancel_adding_speaker(DesktopWindowState& state);
// What the recording chooser offers under "Audio and video", in its order.
inline constexpr std::array<std::string_view, 33> kRecordingExtensions{
    "mp3", "wav", "m4a", "mp4", "mov", "webm", "ogg", "flac", "opus", "aac", "mka", "mkv", "amr", "3gp", "3g2", "aiff", "aif",
    "caf", "wma", "asf", "wmv", "ac3", "ts", "mts", "m2ts", "mpg", "mpeg", "m4v", "m4b", "avi", "flv", "au", "w64"};
// Opens the recording chooser for the add-speaker form, unless one is open already or no form is.
void choose_recording_to_import(DesktopWindowState& state, kivra::el::tx::Tx& tx);
// The recording chooser's answer for the form it was opened from (`form`): a path becomes the
// recording, a failure its error, a cancel nothing; a form closed since drops it.
// Without a file chooser the answer's failure opens a field for the recording's path instead.
void take_chosen_recording(DesktopWindowState& state, std::uint64_t form, const kivra::file_dialog::Answer& answer);
// The typed path becomes the form's recording when a file is there; else the form says why.
void take_typed_recording(DesktopWindowState& state);

}  // namespace tavrin::kivra_ui::meetings
