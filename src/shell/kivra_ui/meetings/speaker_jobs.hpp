#pragma once
// The saved speakers' work off the main thread: renaming, deleting and remembering run as jobs on
// threads of their own and report through one outcome queue; the list is read on a thread of its
// own whenever the library file or the interface language changed; the add-speaker job lives in
// one slot. Once per frame `poll` takes what arrived into the window state.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/report.hpp"
#include "kivra_ui/host/link.hpp"
#include "kivra_ui/meetings_host/pane_state.hpp"
#include "meeting/transcript.hpp"
#include "speaker_id/library.hpp"

namespace tavrin::kivra_ui {
struct DesktopWindowState;
}

namespace tavrin::kivra_ui::speakers {

using SavedSpeakerRow = meetings::SavedSpeakerEntry;

// What the jobs and the list load call. `real()` is the speaker library of the app data folder;
// tests hand the window a fake.
struct Library {
  std::function<base::Result<std::filesystem::path>()> data_folder;
  std::function<std::optional<meetings::LibraryStamp>(const std::filesystem::path& folder)> stamp;
  std::function<base::Result<std::vector<speaker_id::library::SavedSpeaker>>(const std::filesystem::path& folder)> list;
  std::function<base::Result<speaker_id::library::SavedSpeaker>(const std::filesystem::path& folder, const std::string& id,
                                                                const std::string& name)>
      rename;
  std::function<base::Result<void>(const std::filesystem::path& folder, const std::string& id)> remove;
  std::function<base::Result<speaker_id::library::SavedSpeaker>(const std::string& meeting, meeting::MeetingSource source,
                                                                const std::string& label)>
      remember;
  // Keeps the unreadable library aside and starts an empty one: the path it was kept as, none
  // when there was no file.
  std::function<base::Result<std::optional<std::filesystem::path>>(const std::filesystem::path& folder, std::uint64_t now_ms)>
      start_new;
  // The process's key generation (`speaker_id::vault::key_generation`); none: always 0.
  std::function<std::uint64_t()> key_generation;
  std::function<std::uint64_t()> now_ms;
  static std::shared_ptr<const Library> real();
};

// One row of the list: the name, and the day it was added with the seconds of speech behind its
// voiceprint when there is at least one.
SavedSpeakerRow row(const speaker_id::library::SavedSpeaker& speaker, std::uint64_t now_ms);

// The modification time and size of the folder's "speakers.sealed", or none when either cannot
// be read.
std::optional<meetings::LibraryStamp> library_stamp(const std::filesystem::path& folder);

// A finished job: what it was, its error's text (none on success), and the name it is told
// by (the new name, the deleted speaker's, the file a set-aside library was kept as).
struct Outcome {
  enum class Kind : std::uint8_t { rename, remove, remember, start_new };
  Kind kind = Kind::rename;
  std::optional<std::string> error;
  std::string name;
};
// Appends to the process-wide outcome queue, which `poll` empties.
void push_outcome(Outcome outcome);
// Every outcome queued so far, in order, the queue emptied.
std::vector<Outcome> take_outcomes();

// The thread bodies: each pushes one outcome.
void rename_job(const std::string& id, const std::string& name, const std::shared_ptr<const Library>& library = Library::real());
// `name`: the deleted speaker's, as the result line tells it.
void delete_job(const std::vector<std::string>& ids, const std::shared_ptr<const Library>& library = Library::real(),
                std::string name = {});
// Keeps the unreadable library aside and starts a new list, at the user's request.
void start_new_job(const std::shared_ptr<const Library>& library = Library::real());
void remember_job(const std::string& meeting, meeting::MeetingSource source, const std::string& label,
                  const std::shared_ptr<const Library>& library = Library::real());
// Starts one of the bodies above on a thread of its own, which wakes the window when it ends;
// false when none could be started.
bool start_job(std::function<void()> body, host::WakeCallback wake);

// The add-speaker job's process-wide slot: the running job (its cancel flag and state), and the
// last one that ended, until the window takes it.
struct AddSlot {
  std::shared_ptr<meetings::SpeakerJob> running;
  std::shared_ptr<meetings::SpeakerJob> finished;
};
// Puts a new job into the slot, or "A speaker is already being added" while one runs.
base::Result<std::shared_ptr<meetings::SpeakerJob>> claim_add_slot(std::string name);
// The job ended: it leaves the running place for the finished one.
void release_add_slot(const std::shared_ptr<meetings::SpeakerJob>& job);
// Sets the running job's cancel flag, when one runs.
void cancel_add_job();
// A copy of the slot, and the finished job taken out of it.
AddSlot add_slot();
std::shared_ptr<meetings::SpeakerJob> take_finished_add();

// Takes what the jobs, the add-speaker slot and the list load delivered, and starts a list load
// when the list shows and is out of date. Whether anything shown changed.
bool poll(DesktopWindowState& state);

}  // namespace tavrin::kivra_ui::speakers
