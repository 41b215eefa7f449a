#pragma once
// The dictation history store: "history.json" in memory behind one lock, saved whole after every
// change, re-read when another process changed it, trimmed by the retention and fixed limits
// (and by a worker thread once a minute), with the recordings no entry claims swept away.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/channel.hpp"
#include "base/report.hpp"
#include "history/document.hpp"
#include "history/stats.hpp"

namespace tavrin::history {

// What the dictation pipeline hands over for one finished dictation.
struct NewHistoryEntry {
  HistoryKind kind = HistoryKind::dictation;
  std::string raw_text;
  std::string final_text;
  std::optional<std::string> application;
  // The browser page the text went to, where the browser exposes it.
  std::optional<std::string> url;
  std::optional<std::string> window_title;
  std::optional<DictationProcessing> processing;
  std::uint64_t audio_ms = 0;
  std::uint64_t inference_ms = 0;
  std::uint64_t total_ms = 0;
  std::optional<std::string> model;
  // 16 kHz mono; present only when the recording is to be kept.
  std::optional<std::vector<float>> samples;
};

struct SearchResult {
  std::uint64_t revision = 0;
  std::vector<HistoryEntry> entries;  // newest first
};

inline constexpr std::size_t kMaxEntries = 10'000;
inline constexpr std::uint64_t kTextBudget = 16'777'216;
inline constexpr std::uint64_t kRecordingBudget = 536'870'912;
inline constexpr std::size_t kSearchLimit = 200;
inline constexpr std::chrono::milliseconds kRetentionPeriod{60'000};

// Whether an entry matches a query that is already trimmed and lower-cased; an empty query
// matches every entry.
bool matches_query(const HistoryEntry& entry, std::string_view query);

class History {
 public:
  // The store over "history.json" in the app data folder; fails only when there is no such
  // folder. What is wrong with the document itself is logged and the store starts empty.
  static base::Result<std::shared_ptr<History>> open(HistoryRetention retention);
  // The same over `document`; `period` is the retention worker's wait between rounds, on `clock`.
  static std::shared_ptr<History> open_at(const std::filesystem::path& document, HistoryRetention retention,
                                          std::chrono::milliseconds period = kRetentionPeriod,
                                          std::shared_ptr<const base::Clock> clock = base::shared_steady_clock());

  History(const History&) = delete;
  History& operator=(const History&) = delete;
  ~History();

  // Why "history.json" could not be read (a folder in its place, no permission), until a later
  // read succeeds; the store meanwhile holds what it had, empty at the start.
  std::optional<std::string> read_error();
  std::optional<std::string> final_text(std::uint64_t id);
  std::vector<HistoryEntry> recent(std::size_t limit);
  SearchResult search(std::string_view query);
  std::optional<std::filesystem::path> recording_path(std::uint64_t id);
  std::size_t len();
  // The entries left once the retention dropped the expired ones (which it does only when the
  // oldest entry has expired), as the views count them.
  std::size_t count_after_retention();
  DictationStats stats();

  // Records one finished dictation: its id, none when the retention is off, or the save's error
  // (the entry then stays in memory and goes to disk with the next successful save).
  base::Result<std::optional<std::uint64_t>> record(NewHistoryEntry entry);
  base::Result<void> set_retention(HistoryRetention retention);
  base::Result<void> clear();
  // False when no entry has that id.
  base::Result<bool> delete_(std::uint64_t id);
  base::Result<bool> replace_text(std::uint64_t id, std::string_view text, const std::optional<std::string>& model,
                                  const std::optional<std::string>& language);
  base::Result<bool> restore_version(std::uint64_t id, std::size_t index);

  struct State;

 private:
  struct Stop {};
  History(std::shared_ptr<State> state, base::Sender<Stop> stop) : state_(std::move(state)), stop_(std::move(stop)) {}

  std::shared_ptr<State> state_;
  // Declared after the worker so that it is dropped first: closing the channel is what ends
  // the worker, whose thread is then joined.
  std::jthread worker_;
  base::Sender<Stop> stop_;
};

}  // namespace tavrin::history
