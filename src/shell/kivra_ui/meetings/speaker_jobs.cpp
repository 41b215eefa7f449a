#include "kivra_ui/meetings/speaker_jobs.hpp"

#include <sys/stat.h>

#include <cmath>
#include <mutex>
#include <utility>

#include "app_paths/app_paths.hpp"
#include "base/channel.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "base/unicode_text.hpp"
#include "base/wall_clock.hpp"
#include "desktop/i18n.hpp"
#include "kivra_ui/meetings/saved_speakers.hpp"
#include "kivra_ui/meetings_host/meetings_host.hpp"
#include "kivra_ui/state/day_label.hpp"
#include "kivra_ui/window_state.hpp"
#include "meeting/roster/remember.hpp"
#include "speaker_id/vault.hpp"

namespace tavrin::kivra_ui::speakers {

namespace fs = std::filesystem;
namespace i18n = desktop::i18n;
namespace library = speaker_id::library;

namespace {

constexpr std::string_view kTarget = "tavrin::kivra_ui::speakers";

// The process-wide outcome queue: the jobs append, the window's poll empties it.
struct Outcomes {
  std::mutex lock;
  std::vector<Outcome> queue;
};
Outcomes& outcomes() {
  static auto* queue = new Outcomes;
  return *queue;
}

// The one add-speaker job of the process (a second add is refused while one runs).
struct Slot {
  std::mutex lock;
  AddSlot slot;
};
Slot& slot() {
  static auto* held = new Slot;
  return *held;
}

std::string language_code() {
  switch (i18n::UI_LANGUAGE.load(std::memory_order_relaxed)) {
    case i18n::UiLanguage::estonian: return "et";
    case i18n::UiLanguage::russian: return "ru";
    default: return "en";
  }
}

std::string error_text(const base::Report& report) { return report.alternate(); }

base::Result<fs::path> job_folder(const Library& library) {
  auto folder = library.data_folder();
  if (!folder) return std::unexpected(base::Report(std::string(i18n::translate("this build has no data folder for speakers"))));
  return folder;
}

const Library& library_of(const DesktopWindowState& state) {
  return state.meetings.speaker_library ? *state.meetings.speaker_library : *Library::real();
}

std::uint64_t key_generation_of(const Library& library) { return library.key_generation ? library.key_generation() : 0; }

// The list shows: the Meetings settings, or a meeting whose picker offers saved names.
bool list_shown(const DesktopWindowState& state) {
  if (state.section != static_cast<std::uint8_t>(Pane::meetings) || !state.meetings_available()) return false;
  return state.meetings_view || state.meetings.selected.has_value();
}

// Step 2: the add-speaker job, followed while it runs and taken once it ended.
bool follow_add_job(DesktopWindowState& state) {
  auto& pane = state.meetings;
  bool changed = false;
  const AddSlot now = add_slot();
  if (now.running && pane.adding_speaker) {
    meetings::AddingSpeaker next = *pane.adding_speaker;
    if (now.running->cancelled() || next.stage == 2) {
      next.stage = 2;
    } else {
      const auto progress = now.running->progress();
      next.stage = progress.computing ? 1 : 0;
      next.percent = progress.percent;
    }
    if (next.stage != pane.adding_speaker->stage || next.percent != pane.adding_speaker->percent) {
      pane.adding_speaker = next;
      changed = true;
    }
  }
  auto finished = take_finished_add();
  if (!finished) return changed;
  const auto outcome = finished->outcome();
  pane.adding_speaker.reset();
  if (outcome) {
    if (const auto* added = std::get_if<meetings::SpeakerJob::Added>(&*outcome)) {
      meetings::close_add_speaker_dialog(state);
      pane.speakers_result = meetings::SpeakersResult{added->name, added->several_voices, meetings::SpeakersResult::What::added};
      pane.saved_list_stamp.reset();
    } else if (!finished->cancelled()) {
      if (!pane.add_speaker) {
        meetings::AddSpeakerDialog dialog;
        dialog.name = kivra::edit::TextEdit(finished->name);
        if (finished->recording) dialog.recording = *finished->recording;
        pane.add_speaker = std::move(dialog);
        ++pane.add_speaker_form;
      }
      pane.add_speaker->error = std::get<std::string>(*outcome);
    }
  }
  return true;
}

// Step 3: every finished job's outcome.
bool follow_outcomes(DesktopWindowState& state) {
  std::vector<Outcome> taken = take_outcomes();
  auto& pane = state.meetings;
  using What = meetings::SpeakersResult::What;
  for (auto& outcome : taken) {
    pane.renaming_saved.reset();
    pane.saved_name_field = kivra::edit::TextEdit();
    pane.saved_list_stamp.reset();
    if (outcome.kind == Outcome::Kind::remember) {
      // A failed remember is told under the meeting, as what failed.
      pane.pending_save.reset();
      pane.remember_error = std::move(outcome.error);
      continue;
    }
    if (outcome.kind == Outcome::Kind::start_new) pane.starting_new_speakers = false;
    if (outcome.error) {
      pane.error = std::move(outcome.error);
      continue;
    }
    // The result line says what this change did, replacing the last one's.
    const What what = outcome.kind == Outcome::Kind::rename   ? What::renamed
                      : outcome.kind == Outcome::Kind::remove ? What::deleted
                                                              : What::started_new;
    if (what == What::started_new) {
      pane.saved_speakers_error.reset();
      pane.saved_speakers.reset();
    }
    pane.speakers_result = meetings::SpeakersResult{std::move(outcome.name), false, what};
  }
  return !taken.empty();
}

// Steps 5 and 6: the list load's message, or a new load when the list is out of date.
bool follow_list(DesktopWindowState& state, const fs::path& folder) {
  auto& pane = state.meetings;
  const Library& library = library_of(state);
  if (pane.saved_list_load) {
    auto message = pane.saved_list_load->try_recv();
    if (!message) {
      if (message.error() == base::TryRecvError::disconnected) pane.saved_list_load.reset();
      return false;
    }
    pane.saved_list_load.reset();
    pane.saved_list_stamp = meetings::SavedListStamp{message->file, message->language, message->key};
    if (auto* rows = std::get_if<std::vector<SavedSpeakerRow>>(&message->rows)) {
      const bool changed = pane.saved_speakers_error.has_value() || pane.saved_speakers != *rows;
      pane.saved_speakers = std::move(*rows);
      pane.saved_speakers_error.reset();
      return changed;
    }
    auto& error = std::get<std::string>(message->rows);
    const bool changed = pane.saved_speakers_error != error;
    pane.saved_speakers_error = std::move(error);
    return changed;
  }
  const meetings::SavedListStamp current{library.stamp(folder), language_code(), key_generation_of(library)};
  if (pane.saved_list_stamp && *pane.saved_list_stamp == current) return false;
  auto [sender, receiver] = base::channel<meetings::SavedListMessage>(1);
  auto shared = state.meetings.speaker_library ? state.meetings.speaker_library : Library::real();
  auto started = base::try_spawn("saved-speakers", [shared, folder, current, wake = state.wake, sender = std::move(sender)]() mutable {
    const std::uint64_t now = shared->now_ms();
    meetings::SavedListMessage message{current.file, current.language, current.key, std::string()};
    auto listed = shared->list(folder);
    // Read after the list: a key the list itself read is the one it was read under.
    message.key = key_generation_of(*shared);
    if (listed) {
      std::vector<SavedSpeakerRow> rows;
      rows.reserve(listed->size());
      for (const auto& speaker : *listed) rows.push_back(row(speaker, now));
      message.rows = std::move(rows);
    } else {
      message.rows = error_text(listed.error());
    }
    (void)sender.send(std::move(message));
    if (wake && *wake) (*wake)();
  });
  if (!started) {
    // The list stays as it is; the next poll tries again.
    BASE_WARN(kTarget, "could not start reading the saved speakers", {"error", started.error().alternate()});
    return false;
  }
  started->detach();
  pane.saved_list_load = std::make_shared<base::Receiver<meetings::SavedListMessage>>(std::move(receiver));
  return false;
}

}  // namespace

std::shared_ptr<const Library> Library::real() {
  static const auto library = std::make_shared<const Library>(Library{
      .data_folder = [] { return app_paths::app_data_dir(); },
      .stamp = [](const fs::path& folder) { return library_stamp(folder); },
      .list = [](const fs::path& folder) { return library::list(folder); },
      .rename = [](const fs::path& folder, const std::string& id, const std::string& name) { return library::rename(folder, id, name); },
      .remove = [](const fs::path& folder, const std::string& id) { return library::remove(folder, id); },
      .remember = [](const std::string& meeting, meeting::MeetingSource source, const std::string& label) {
        return meeting::roster::remember_speaker(meeting, source, label);
      },
      .start_new = [](const fs::path& folder, std::uint64_t now) { return library::start_new(folder, now); },
      .key_generation = [] { return speaker_id::vault::key_generation(); },
      .now_ms = [] { return base::unix_time_ms(); },
  });
  return library;
}

SavedSpeakerRow row(const library::SavedSpeaker& speaker, std::uint64_t now_ms) {
  SavedSpeakerRow out{speaker.id, speaker.name, day_label(speaker.created_at_ms, now_ms)};
  if (speaker.has_voiceprint) out.added = library::caption(speaker, out.added);
  return out;
}

std::optional<meetings::LibraryStamp> library_stamp(const fs::path& folder) {
  struct stat info{};
  if (::stat((folder / library::FILE_NAME).c_str(), &info) != 0) return std::nullopt;
  return meetings::LibraryStamp{static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
                                static_cast<std::uint64_t>(info.st_size)};
}

void push_outcome(Outcome outcome) {
  auto& queue = outcomes();
  std::lock_guard held(queue.lock);
  queue.queue.push_back(std::move(outcome));
}

std::vector<Outcome> take_outcomes() {
  std::vector<Outcome> taken;
  auto& queue = outcomes();
  std::lock_guard held(queue.lock);
  taken.swap(queue.queue);
  return taken;
}

void rename_job(const std::string& id, const std::string& name, const std::shared_ptr<const Library>& library) {
  Outcome outcome{Outcome::Kind::rename, std::nullopt, name};
  auto folder = job_folder(*library);
  if (!folder) {
    outcome.error = error_text(folder.error());
  } else if (auto renamed = library->rename(*folder, id, name); !renamed) {
    outcome.error = error_text(renamed.error());
  } else {
    outcome.name = renamed->name;
  }
  push_outcome(std::move(outcome));
}

void start_new_job(const std::shared_ptr<const Library>& library) {
  Outcome outcome{Outcome::Kind::start_new, std::nullopt, {}};
  auto folder = job_folder(*library);
  if (!folder) {
    outcome.error = error_text(folder.error());
  } else if (!library->start_new) {
    outcome.error = std::string(i18n::translate("The saved speakers could not be set aside"));
  } else if (auto aside = library->start_new(*folder, library->now_ms()); !aside) {
    outcome.error = error_text(aside.error());
  } else if (*aside) {
    // The file's name, not its path: the user finds it in the data folder beside the new list.
    outcome.name = base::unicode::utf8_lossy((*aside)->filename().native());
  }
  push_outcome(std::move(outcome));
}

void delete_job(const std::vector<std::string>& ids, const std::shared_ptr<const Library>& library, std::string name) {
  Outcome outcome{Outcome::Kind::remove, std::nullopt, std::move(name)};
  auto folder = job_folder(*library);
  if (!folder) {
    outcome.error = error_text(folder.error());
  } else {
    for (const auto& id : ids) {
      if (auto removed = library->remove(*folder, id); !removed) outcome.error = error_text(removed.error());
    }
  }
  push_outcome(std::move(outcome));
}

void remember_job(const std::string& meeting, meeting::MeetingSource source, const std::string& label,
                  const std::shared_ptr<const Library>& library) {
  Outcome outcome{Outcome::Kind::remember, std::nullopt};
  if (auto remembered = library->remember(meeting, source, label); !remembered) outcome.error = error_text(remembered.error());
  // The member's link to its saved speaker shows at the feed's next reading.
  meetings_host::MEETINGS_CHANGED.store(true, std::memory_order_release);
  push_outcome(std::move(outcome));
}

bool start_job(std::function<void()> body, host::WakeCallback wake) {
  auto started = base::try_spawn("saved-speaker-job", [body = std::move(body), wake = std::move(wake)] {
    body();
    if (wake && *wake) (*wake)();
  });
  if (!started) {
    BASE_WARN(kTarget, "could not start a saved-speaker job", {"error", started.error().alternate()});
    return false;
  }
  started->detach();
  return true;
}

base::Result<std::shared_ptr<meetings::SpeakerJob>> claim_add_slot(std::string name) {
  auto& held = slot();
  std::lock_guard lock(held.lock);
  if (held.slot.running) return std::unexpected(base::Report(std::string(i18n::translate("A speaker is already being added"))));
  auto job = std::make_shared<meetings::SpeakerJob>();
  job->name = std::move(name);
  held.slot.running = job;
  return job;
}

void release_add_slot(const std::shared_ptr<meetings::SpeakerJob>& job) {
  auto& held = slot();
  std::lock_guard lock(held.lock);
  if (held.slot.running == job) held.slot.running.reset();
  held.slot.finished = job;
}

void cancel_add_job() {
  auto& held = slot();
  std::lock_guard lock(held.lock);
  if (held.slot.running) held.slot.running->cancel->store(true);
}

AddSlot add_slot() {
  auto& held = slot();
  std::lock_guard lock(held.lock);
  return held.slot;
}

std::shared_ptr<meetings::SpeakerJob> take_finished_add() {
  auto& held = slot();
  std::lock_guard lock(held.lock);
  return std::exchange(held.slot.finished, nullptr);
}

bool poll(DesktopWindowState& state) {
  // Previews and stories show the lists they were made with.
  if (state.origin == DesktopWindowState::Origin::preview) return false;
  bool changed = follow_add_job(state);
  changed = follow_outcomes(state) || changed;
  if (!list_shown(state)) return changed;
  if (!state.host_link.is_attached() && !state.meetings.speaker_library) return changed;
  auto folder = library_of(state).data_folder();
  if (!folder) return changed;
  return follow_list(state, *folder) || changed;
}

}  // namespace tavrin::kivra_ui::speakers
