#include "history/history.hpp"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <mutex>
#include <utility>

#include "app_paths/app_paths.hpp"
#include "app_settings/persistence/stored_file.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "base/unicode_text.hpp"
#include "base/wall_clock.hpp"
#include "durable/durable.hpp"
#include "history/recordings.hpp"
#include "history/versions.hpp"

namespace tavrin::history {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "tavrin::history";
constexpr std::uint64_t kLastId = std::numeric_limits<std::uint64_t>::max();

std::uint64_t after(std::uint64_t id) { return id == kLastId ? id : id + 1; }

// The next id a loaded document allows: past its highest entry and never below `floor`.
std::uint64_t next_id_for(const LoadedHistory& loaded, std::uint64_t floor) {
  std::uint64_t next = std::max(floor, loaded.next_id);
  for (const HistoryEntry& entry : loaded.entries) next = std::max(next, after(entry.id));
  return std::max<std::uint64_t>(next, 1);
}

std::uint64_t text_share(const HistoryEntry& entry) {
  std::uint64_t bytes = entry.raw_text.size() + entry.final_text.size();
  for (const HistoryVersion& version : entry.versions) bytes += version.raw_text.size() + version.final_text.size();
  return bytes;
}

void sort_by_id(std::vector<HistoryEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
}

bool contains_lowered(const std::optional<std::string>& field, std::string_view query) {
  return field && base::unicode::to_lower(*field).find(query) != std::string::npos;
}

}  // namespace

bool matches_query(const HistoryEntry& entry, std::string_view query) {
  if (query.empty()) return true;
  if (entry.raw_text != entry.final_text && base::unicode::to_lower(entry.raw_text).find(query) != std::string::npos) {
    return true;
  }
  if (base::unicode::to_lower(entry.final_text).find(query) != std::string::npos) return true;
  if (contains_lowered(entry.application, query) || contains_lowered(entry.model, query)) return true;
  return entry.processing && base::unicode::to_lower(entry.processing->profile).find(query) != std::string::npos;
}

// Everything below runs with `mutex` held.
struct History::State {
  fs::path path;
  fs::path audio_dir;
  std::vector<HistoryEntry> entries;
  std::optional<FileStamp> stamp;
  std::uint64_t recording_budget = kRecordingBudget;
  std::uint64_t next_id = 1;
  std::uint64_t revision = 0;
  bool dirty = false;
  bool persist_warned = false;
  HistoryRetention retention = HistoryRetention::forever;
  // Why the document could not be read, until a read succeeds.
  std::optional<std::string> read_error;
  std::mutex mutex;

  void reload_if_changed() {
    const auto current = file_stamp(path);
    if (current == stamp) return;
    // Kept even when the read below fails, so that one bad change is reported once.
    stamp = current;
    auto bytes = app_settings::persistence::read_stored(path);
    if (!bytes) read_error = bytes.error().alternate();
    if (bytes && !*bytes) {
      read_error.reset();
      entries.clear();
      next_id = std::max<std::uint64_t>(next_id, 1);
      ++revision;
      return;
    }
    std::optional<LoadedHistory> loaded;
    if (bytes) {
      if (auto read = read_document(**bytes); read && read->version == kDocumentVersion) loaded = std::move(*read);
    }
    if (!loaded) {
      BASE_WARN(kTarget, "could not reread the changed history", {"path", path});
      return;
    }
    read_error.reset();
    next_id = next_id_for(*loaded, next_id);
    entries = std::move(loaded->entries);
    sort_by_id(entries);
    ++revision;
  }

  bool apply_retention(std::uint64_t now) {
    bool changed = false;
    if (const auto cut_off = retention_cut_off(retention, now)) {
      const auto old = std::remove_if(entries.begin(), entries.end(),
                                      [&](const HistoryEntry& e) { return e.timestamp_ms < *cut_off; });
      changed |= old != entries.end();
      entries.erase(old, entries.end());
    }
    if (entries.size() > kMaxEntries) {
      entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(kMaxEntries));
      changed = true;
    }
    std::uint64_t text = 0;
    for (const HistoryEntry& entry : entries) text += text_share(entry);
    std::size_t drop = 0;
    // The newest entry stays however large it is.
    while (text > kTextBudget && drop + 1 < entries.size()) text -= text_share(entries[drop++]);
    if (drop > 0) {
      entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(drop));
      changed = true;
    }
    std::uint64_t claimed = 0;
    for (const HistoryEntry& entry : entries) claimed += entry.recording_bytes;
    for (auto it = entries.begin(); claimed > recording_budget && it != entries.end(); ++it) {
      if (it->recording_bytes == 0) continue;
      claimed -= it->recording_bytes;
      it->recording_bytes = 0;
      changed = true;
    }
    if (!changed) return false;
    dirty = true;
    ++revision;
    return true;
  }

  // Trims in memory only when the oldest entry is past the window (readers do not save).
  void trim_stale(std::uint64_t now) {
    const auto cut_off = retention_cut_off(retention, now);
    if (cut_off && !entries.empty() && entries.front().timestamp_ms < *cut_off) apply_retention(now);
  }

  void trim_and_persist(std::uint64_t now) {
    apply_retention(now);
    if (!dirty) return;
    if (auto saved = save(); !saved && !persist_warned) {
      BASE_WARN(kTarget, "could not persist pruned history; will retry", {"error", saved.error().alternate()});
      persist_warned = true;
    }
  }

  base::Result<void> save() {
    ++revision;
    const std::string text = write_document(next_id, entries);
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (error) {
      return std::unexpected(base::Report("could not create " + path.parent_path().string()).caused_by(error.message()));
    }
    if (auto written = durable::write_atomic(path, text, {.mode = 0600}); !written) {
      return std::unexpected(base::Report(written.error()));
    }
    stamp = file_stamp(path);
    dirty = false;
    persist_warned = false;
    recordings::sweep(audio_dir, next_id, entries);
    return {};
  }

  std::vector<HistoryEntry>::iterator find(std::uint64_t id) {
    return std::find_if(entries.begin(), entries.end(), [&](const HistoryEntry& e) { return e.id == id; });
  }

  // Runs `change` on the entry with that id and saves; a failed save puts the entry back as it
  // was. `change` answers whether it changed anything worth saving.
  template <class Change>
  base::Result<bool> change_entry(std::uint64_t id, Change&& change) {
    std::lock_guard lock(mutex);
    reload_if_changed();
    auto it = find(id);
    if (it == entries.end()) return false;
    HistoryEntry kept = *it;
    if (!change(*it)) return false;
    if (auto saved = save(); !saved) {
      *it = std::move(kept);
      return std::unexpected(std::move(saved).error());
    }
    return true;
  }
};

namespace {

void load(History::State& state) {
  auto bytes = app_settings::persistence::read_stored(state.path);
  if (!bytes) {
    BASE_WARN(kTarget, "could not read history", {"error", bytes.error().alternate()}, {"path", state.path});
    state.read_error = bytes.error().alternate();
    return;
  }
  if (!*bytes) return;
  auto loaded = read_document(**bytes);
  if (loaded && loaded->version == kDocumentVersion) {
    state.next_id = next_id_for(*loaded, 1);
    state.entries = std::move(loaded->entries);
    sort_by_id(state.entries);
    return;
  }
  if (!loaded) {
    BASE_WARN(kTarget, "history file is malformed", {"error", loaded.error().text()}, {"path", state.path});
  } else {
    BASE_WARN(kTarget, "unsupported history version", {"version", loaded->version});
  }
  // Set aside so that the first save does not destroy what the user may still want back. The
  // document goes only once its copy is on the disk; without a copy it stays until a save.
  const fs::path copy = corrupt_path_of(state.path, **bytes);
  auto kept = durable::keep_copy(copy, **bytes);
  if (kept && *kept == durable::Kept::other_bytes) kept = std::unexpected(base::Report("a different file holds " + copy.string()));
  if (!kept) {
    BASE_WARN(kTarget, "could not preserve the malformed history file", {"error", kept.error().alternate()});
    return;
  }
  std::error_code error;
  fs::remove(state.path, error);
  if (error) BASE_WARN(kTarget, "could not preserve the malformed history file", {"error", error.message()});
}

}  // namespace

base::Result<std::shared_ptr<History>> History::open(HistoryRetention retention) {
  const fs::path data = BASE_TRY(app_paths::app_data_dir());
  return open_at(data / "history.json", retention);
}

std::shared_ptr<History> History::open_at(const fs::path& document, HistoryRetention retention,
                                          std::chrono::milliseconds period,
                                          std::shared_ptr<const base::Clock> clock) {
  auto state = std::make_shared<State>();
  state->path = document;
  state->audio_dir = audio_dir_of(document);
  state->retention = retention;
  const std::uint64_t now = base::unix_time_ms();
  state->stamp = file_stamp(document);
  load(*state);
  state->trim_and_persist(now);

  auto [stop, stopped] = base::unbounded_channel<Stop>();
  std::shared_ptr<History> history(new History(state, std::move(stop)));
  auto rounds = [state, period, clock = std::move(clock), stopped = std::move(stopped)]() mutable {
    // The wait runs from the end of each round; a busy store costs a round, never a wait.
    for (;;) {
      auto message = stopped.recv_timeout(period, *clock);
      if (message || message.error() != base::RecvTimeoutError::timeout) return;
      std::unique_lock lock(state->mutex, std::try_to_lock);
      if (!lock.owns_lock()) continue;
      state->reload_if_changed();
      state->trim_and_persist(base::unix_time_ms());
    }
  };
  auto worker = base::try_spawn("history-retention", std::move(rounds));
  if (worker) {
    history->worker_ = std::move(*worker);
  } else {
    BASE_WARN(kTarget, "could not start history retention worker", {"error", worker.error().alternate()});
  }
  return history;
}

History::~History() = default;

std::optional<std::string> History::read_error() {
  std::lock_guard lock(state_->mutex);
  state_->reload_if_changed();
  return state_->read_error;
}

std::optional<std::string> History::final_text(std::uint64_t id) {
  std::lock_guard lock(state_->mutex);
  state_->reload_if_changed();
  auto it = state_->find(id);
  if (it == state_->entries.end()) return std::nullopt;
  return it->final_text;
}

std::vector<HistoryEntry> History::recent(std::size_t limit) {
  const std::uint64_t now = base::unix_time_ms();
  std::lock_guard lock(state_->mutex);
  state_->reload_if_changed();
  std::vector<HistoryEntry> out;
  if (state_->retention == HistoryRetention::off) return out;
  const auto cut_off = retention_cut_off(state_->retention, now);
  for (auto it = state_->entries.rbegin(); it != state_->entries.rend() && out.size() < limit; ++it) {
    if (cut_off && it->timestamp_ms < *cut_off) continue;
    if (it->kind == HistoryKind::printed || base::unicode::trim(it->final_text).empty()) continue;
    out.push_back(*it);
  }
  return out;
}

SearchResult History::search(std::string_view query) {
  const std::uint64_t now = base::unix_time_ms();
  std::lock_guard lock(state_->mutex);
  state_->reload_if_changed();
  state_->trim_stale(now);
  const std::string lowered = base::unicode::to_lower(base::unicode::trim(query));
  const auto cut_off = retention_cut_off(state_->retention, now);
  SearchResult result;
  for (auto it = state_->entries.rbegin(); it != state_->entries.rend() && result.entries.size() < kSearchLimit;
       ++it) {
    if (cut_off && it->timestamp_ms < *cut_off) continue;
    if (matches_query(*it, lowered)) result.entries.push_back(*it);
  }
  result.revision = state_->revision;
  return result;
}

std::optional<fs::path> History::recording_path(std::uint64_t id) {
  std::lock_guard lock(state_->mutex);
  state_->reload_if_changed();
  auto it = state_->find(id);
  if (it == state_->entries.end() || it->recording_bytes == 0) return std::nullopt;
  return state_->audio_dir / (std::to_string(id) + ".wav");
}

std::size_t History::len() { return count_after_retention(); }

std::size_t History::count_after_retention() {
  const std::uint64_t now = base::unix_time_ms();
  std::lock_guard lock(state_->mutex);
  state_->reload_if_changed();
  state_->trim_stale(now);
  return state_->entries.size();
}

DictationStats History::stats() {
  std::lock_guard lock(state_->mutex);
  state_->reload_if_changed();
  const std::uint64_t now = base::unix_time_ms();
  return compute_stats(state_->entries, HistoryWindow{retention_cut_off(state_->retention, now), {}, {}},
                       local_day(now));
}

base::Result<std::optional<std::uint64_t>> History::record(NewHistoryEntry entry) {
  std::lock_guard lock(state_->mutex);
  State& state = *state_;
  state.reload_if_changed();
  const std::uint64_t now = base::unix_time_ms();
  if (state.retention == HistoryRetention::off) return std::optional<std::uint64_t>();
  const std::uint64_t id = state.next_id;
  state.next_id = after(id);

  std::uint64_t recording_bytes = 0;
  if (entry.samples) {
    if (auto kept = keep_recording(state.audio_dir, id, *entry.samples)) {
      recording_bytes = *kept;
    } else {
      BASE_WARN(kTarget, "could not keep the dictation's recording", {"error", kept.error().alternate()});
    }
    entry.samples.reset();
  }
  std::optional<DictationProcessing> processing;
  if (entry.processing) {
    processing = DictationProcessing{truncated(entry.processing->profile, kNameLimit), entry.processing->latency_ms,
                                     truncated(entry.processing->fallback, kFallbackLimit)};
  }
  state.entries.push_back(HistoryEntry{.id = id,
                                       .timestamp_ms = now,
                                       .kind = entry.kind,
                                       .raw_text = truncated(entry.raw_text, kTextLimit),
                                       .final_text = truncated(entry.final_text, kTextLimit),
                                       .application = truncated(entry.application, kNameLimit),
                                       .url = truncated(entry.url, kPageLimit),
                                       .window_title = truncated(entry.window_title, kPageLimit),
                                       .processing = std::move(processing),
                                       .audio_ms = entry.audio_ms,
                                       .inference_ms = entry.inference_ms,
                                       .total_ms = entry.total_ms,
                                       .recording_bytes = recording_bytes,
                                       .model = truncated(entry.model, kNameLimit),
                                       .language = std::nullopt,
                                       .text_ms = std::nullopt,
                                       .versions = {}});
  state.apply_retention(now);
  BASE_TRY(state.save());
  return std::optional<std::uint64_t>(id);
}

base::Result<void> History::set_retention(HistoryRetention retention) {
  std::lock_guard lock(state_->mutex);
  state_->reload_if_changed();
  if (state_->retention == retention) return {};
  state_->retention = retention;
  ++state_->revision;
  if (state_->apply_retention(base::unix_time_ms())) return state_->save();
  return {};
}

base::Result<void> History::clear() {
  std::lock_guard lock(state_->mutex);
  State& state = *state_;
  state.reload_if_changed();
  if (state.entries.empty() && !state.dirty) return {};
  std::vector<HistoryEntry> kept = std::move(state.entries);
  state.entries.clear();
  if (auto saved = state.save(); !saved) {
    state.entries = std::move(kept);
    return saved;
  }
  return {};
}

base::Result<bool> History::delete_(std::uint64_t id) {
  std::lock_guard lock(state_->mutex);
  State& state = *state_;
  state.reload_if_changed();
  auto it = state.find(id);
  if (it == state.entries.end()) return false;
  const auto at = it - state.entries.begin();
  HistoryEntry kept = std::move(*it);
  state.entries.erase(it);
  if (auto saved = state.save(); !saved) {
    state.entries.insert(state.entries.begin() + at, std::move(kept));
    return std::unexpected(std::move(saved).error());
  }
  return true;
}

base::Result<bool> History::replace_text(std::uint64_t id, std::string_view text,
                                         const std::optional<std::string>& model,
                                         const std::optional<std::string>& language) {
  const std::uint64_t now = base::unix_time_ms();
  return state_->change_entry(id, [&](HistoryEntry& entry) {
    versions::replace_text(entry, text, model, language, now);
    return true;
  });
}

base::Result<bool> History::restore_version(std::uint64_t id, std::size_t index) {
  return state_->change_entry(id, [&](HistoryEntry& entry) { return versions::restore(entry, index); });
}

}  // namespace tavrin::history
