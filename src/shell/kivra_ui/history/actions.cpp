#include "kivra_ui/history/actions.hpp"

#include <algorithm>

#include "base/thread.hpp"
#include "history/history.hpp"
#include "kivra_ui/history/transcribe.hpp"
#include "kivra_ui/language/options.hpp"
#include "tavrin/account/account.hpp"
#include "transcription/models.hpp"

namespace tavrin::kivra_ui::history {

void reload(DesktopWindowState& state) {
  auto& pane = state.history;
  if (!pane.store) return;
  pane.listed.clear();
  pane.rows = pane.store->search(pane.search).entries;
  for (const auto& entry : pane.rows) pane.listed.push_back(entry.id);
  pane.stats = pane.store->stats();
  if (pane.selected && std::ranges::find(pane.listed, *pane.selected) == pane.listed.end()) pane.selected.reset();
  // An unreadable "history.json" lists nothing, which must not read as an empty history.
  if (auto unread = pane.store->read_error()) state.history_error = std::move(*unread);
}

void set_retention(DesktopWindowState& state, app_settings::HistoryRetention retention) {
  state.open_popup.reset();
  if (state.saved.history_retention == retention) return;
  auto settings = state.collect_settings();
  settings.history_retention = retention;
  if (!state.save_settings(std::move(settings))) return;
  if (state.history.store) {
    if (auto changed = state.history.store->set_retention(retention); !changed) state.history_error = changed.error().alternate();
  }
  reload(state);
}

void delete_entry(DesktopWindowState& state, std::uint64_t entry) {
  auto& pane = state.history;
  if (!pane.store) {
    std::erase_if(pane.rows, [&](const ::tavrin::history::HistoryEntry& e) { return e.id == entry; });
    std::erase(pane.listed, entry);
    if (pane.selected == entry) pane.selected.reset();
    return;
  }
  if (auto deleted = pane.store->delete_(entry); !deleted) state.history_error = deleted.error().alternate();
  reload(state);
}

std::vector<std::string> again_model_options(const DesktopWindowState& state) {
  const std::uint8_t availability = state.history.model_availability;
  if (availability == 0) return {};
  if (availability == 2 && state.host_link.is_attached()) {
    const bool serves = transcription::models::model_for_language(state.saved.transcription.language).has_value();
    if (!serves || !::tavrin::tavrin::account::is_signed_in()) return {};
  }
  return {"Tavrin"};
}

void choose_again_model(DesktopWindowState& state, std::uint64_t entry, const std::string& model,
                        std::size_t language_count, const TranscribeWorker& worker) {
  state.open_popup.reset();
  auto& pane = state.history;
  if (language_count >= 2) {
    pane.picker = std::pair(entry, model);
    pane.picker_language = state.saved.transcription.language;
    return;
  }
  pane.picker.reset();
  transcribe_again(state, entry, model, std::nullopt, worker);
}

void choose_again_language(DesktopWindowState& state, std::string_view display_name) {
  state.open_popup.reset();
  if (!state.history.picker) return;
  const auto options = language::language_options();
  if (options.size() < 2) return;
  const auto found = std::ranges::find(options, display_name, &language::LanguageOption::label);
  if (found != options.end()) state.history.picker_language = found->code;
}

void replace_with_again(DesktopWindowState& state, std::uint64_t entry) {
  auto& pane = state.history;
  auto& job = state.transcribe_again;
  if (pane.job_entry != entry || !job.status || job.status->error) return;
  if (pane.store) {
    auto replaced = pane.store->replace_text(entry, job.status->text, pane.job_key, pane.job_language);
    if (!replaced) state.history_error = replaced.error().alternate();
  } else if (auto row = std::ranges::find(pane.rows, entry, &::tavrin::history::HistoryEntry::id); row != pane.rows.end()) {
    row->final_text = job.status->text;
  }
  job.status.reset();
  reload(state);
}

void use_version(DesktopWindowState& state, std::uint64_t entry, std::size_t version) {
  auto& pane = state.history;
  pane.version_copied.reset();
  if (pane.store) {
    if (auto used = pane.store->restore_version(entry, version); !used) state.history_error = used.error().alternate();
  } else if (auto row = std::ranges::find(pane.rows, entry, &::tavrin::history::HistoryEntry::id);
             row != pane.rows.end() && version < row->versions.size()) {
    std::swap(row->final_text, row->versions[version].final_text);
  }
  reload(state);
}

void transcribe_again(DesktopWindowState& state, std::uint64_t entry, const std::string& key,
                      std::optional<std::string> language, TranscribeWorker worker) {
  state.open_popup.reset();
  auto& pane = state.history;
  if (state.transcribe_again.receiver || !pane.store) return;
  const auto recording = pane.store->recording_path(entry);
  if (!recording) return;
  std::string asked = language.value_or(state.saved.transcription.language);
  if (!worker) {
    worker = [](const std::filesystem::path& path, std::string code) { return transcribe_recording(path, code); };
  }
  auto [sender, receiver] = base::channel<JobStatus>(1);
  pane.job_entry = entry;
  pane.job_key = key;
  // "auto" asks the worker to find the language; the job remembers no language then.
  pane.job_language = language && *language != "auto" ? language : std::nullopt;
  state.transcribe_again.status.reset();
  auto started = base::try_spawn("tavrin-transcribe-again", [sender = std::move(sender), worker = std::move(worker),
                                                             path = *recording, asked = std::move(asked),
                                                             wake = state.wake]() mutable {
    auto done = worker(path, std::move(asked));
    (void)sender.try_send(done ? JobStatus{std::move(*done), false} : JobStatus{std::move(done.error()), true});
    if (wake && *wake) (*wake)();
  });
  if (!started) {
    state.transcribe_again.status = JobStatus{started.error().alternate(), true};
    return;
  }
  // The window polls the job's channel; nothing waits for the thread.
  started->detach();
  state.transcribe_again.receiver = std::move(receiver);
}

void clear_history_action(DesktopWindowState& state) {
  auto& pane = state.history;
  if (!pane.clear_armed) {
    pane.clear_armed = true;
    return;
  }
  pane.clear_armed = false;
  if (!pane.store) {
    pane.listed.clear();
    pane.rows.clear();
    pane.selected.reset();
    return;
  }
  if (auto cleared = pane.store->clear(); !cleared) state.history_error = cleared.error().alternate();
  reload(state);
}

}  // namespace tavrin::kivra_ui::history
