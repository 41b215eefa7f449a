#include "control/transcript_cli/history.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "app_paths/app_paths.hpp"
#include "base/file.hpp"
#include "base/json.hpp"
#include "base/sat_cast.hpp"
#include "base/unicode_text.hpp"
#include "base/wall_clock.hpp"
#include "control/cli/terminal_text.hpp"
#include "control/transcript_cli/json_values.hpp"
#include "control/transcript_cli/history_settings.hpp"
#include "dictation/vocabulary.hpp"
#include "labs/labs.hpp"
#include "meeting/query/query.hpp"

namespace tavrin::control::transcript_cli {

namespace fs = std::filesystem;
using history::HistoryEntry;
using history::HistoryRetention;
using base::json::Value;

namespace {

struct Bytes {
  std::optional<std::string> content;  // none: the file does not exist
  bool over_limit = false;
};

// At most `limit` + 1 bytes, so that a file over the limit is told apart without reading it all.
base::Result<Bytes> read_limited(const fs::path& path, std::uint64_t limit) {
  auto bytes = base::file::read_file(path, static_cast<std::size_t>(limit));
  if (bytes) return Bytes{std::move(*bytes), false};
  switch (bytes.error().kind()) {
    case base::file::ErrorKind::not_found: return Bytes{};
    case base::file::ErrorKind::too_large: return Bytes{std::string(), true};
    case base::file::ErrorKind::io: break;
  }
  return std::unexpected(base::Report(bytes.error()));
}

base::Result<std::vector<HistoryEntry>> read_entries(const fs::path& path) {
  const Bytes bytes = BASE_TRY(read_limited(path, kHistoryReadLimit));
  if (!bytes.content) return std::vector<HistoryEntry>{};
  if (bytes.over_limit) return std::unexpected(base::Report("history file exceeds the read limit"));
  auto document = history::read_document(*bytes.content);
  if (!document) return std::unexpected(base::Report(document.error().text()));
  if (document->version != history::kDocumentVersion) {
    return std::unexpected(base::Report("unsupported history version"));
  }
  return std::move(document->entries);
}

bool contains(const std::string& text, const std::string& lowered_needle) {
  return base::unicode::to_lower(text).find(lowered_needle) != std::string::npos;
}

// Rounded to the nearest whole number, halves away from zero.
std::uint64_t percent(std::uint64_t part, std::uint64_t whole) {
  return base::sat_cast<std::uint64_t>(std::round(static_cast<double>(part) * 100.0 / static_cast<double>(whole)));
}

// The double that prints as the float's shortest round-trip form (0.13, not 0.12999999523162842).
double shortest_double(float value) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  double out = 0;
  std::from_chars(text, end, out);
  return out;
}

// A printed entry; ranked rows carry the hit's score and snippet.
struct Candidate {
  const HistoryEntry* entry;
  std::optional<float> score;
  std::optional<std::string> snippet;
};

base::Result<cli::Printout> listing(const cli::HistoryArgs& args, std::vector<const HistoryEntry*> kept,
                                  HistoryRetention retention, std::span<const std::string> terms) {
  std::stable_sort(kept.begin(), kept.end(), [](const HistoryEntry* a, const HistoryEntry* b) {
    return a->timestamp_ms != b->timestamp_ms ? a->timestamp_ms < b->timestamp_ms : a->id < b->id;
  });
  if (!args.oldest_first) std::reverse(kept.begin(), kept.end());
  std::vector<Candidate> rows;
  if (args.search) {
    std::vector<std::vector<std::string>> documents;
    for (const HistoryEntry* e : kept) {
      std::vector<std::string> texts{e->final_text};
      if (!e->raw_text.empty() && e->raw_text != e->final_text) texts.push_back(e->raw_text);
      documents.push_back(std::move(texts));
    }
    for (auto& hit : BASE_TRY(meeting::query::rank_texts(documents, *args.search, terms))) {
      rows.push_back({kept[hit.document], score_two_decimals(hit.score), std::move(hit.snippet)});
    }
  } else {
    for (const HistoryEntry* e : kept) rows.push_back({e, std::nullopt, std::nullopt});
  }
  const bool truncated = rows.size() > args.limit;
  if (truncated) rows.resize(args.limit);

  if (args.json) {
    Value array = Value::array();
    for (const Candidate& c : rows) {
      const HistoryEntry* e = c.entry;
      Value row = Value::object();
      row["id"] = e->id;
      row["timestamp_ms"] = e->timestamp_ms;
      row["application"] = optional_text(e->application);
      row["mode"] = e->processing ? Value(e->processing->profile) : Value(nullptr);
      row["kind"] = std::string(base::json::word_of(e->kind));
      row["final_text"] = e->final_text;
      if (args.raw) row["raw_text"] = e->raw_text;
      if (c.score) {
        row["score"] = std::isfinite(*c.score) ? Value(shortest_double(*c.score)) : Value(nullptr);
        row["snippet"] = *c.snippet;
      }
      array.push_back(std::move(row));
    }
    Value root = Value::object();
    root["version"] = 1;
    root["retention"] = std::string(base::json::word_of(retention));
    root["entries"] = std::move(array);
    root["truncated"] = truncated;
    return cli::json_printout(root);
  }
  std::string out;
  for (const Candidate& c : rows) {
    const HistoryEntry* e = c.entry;
    out += meeting::query::format_local_time(e->timestamp_ms) + " · " +
           cli::one_line(e->application.value_or("Unknown app"));
    if (e->processing) out += " · " + cli::one_line(e->processing->profile);
    if (c.score) {
      char score[32];
      std::snprintf(score, sizeof score, "%.1f", static_cast<double>(*c.score));
      out += std::string(" · score ") + score;
    }
    out += "\n" + e->final_text + "\n";
    if (args.raw) out += "Raw: " + e->raw_text + "\n";
  }
  if (rows.empty()) out += "No history matches.\n";
  if (truncated) out += "More matches; raise --limit or narrow the time range.\n";
  return out;
}

cli::Printout stats_output(const HistoryStats& stats, HistoryRetention retention, bool json) {
  if (json) {
    Value apps = Value::array();
    for (const auto& [name, count] : stats.top_apps) {
      Value app = Value::object();
      app["application"] = name;
      app["dictations"] = count;
      apps.push_back(std::move(app));
    }
    Value root = Value::object();
    root["version"] = 2;
    root["retention"] = std::string(base::json::word_of(retention));
    root["dictations"] = stats.dictations;
    root["words"] = stats.words;
    root["audio_ms"] = stats.audio_ms;
    root["words_per_minute"] = stats.words_per_minute ? Value(*stats.words_per_minute) : Value(nullptr);
    root["changed_before_paste"] = stats.changed_before_paste;
    root["streak_days"] = stats.streak_days;
    root["active_days"] = stats.active_days;
    root["top_apps"] = std::move(apps);
    return cli::json_printout(root);
  }
  if (stats.dictations == 0) return "No retained dictations.\n";
  std::string out = "Dictations: " + std::to_string(stats.dictations) + "\n";
  out += "Words: " + std::to_string(stats.words) + "\n";
  out += stats.words_per_minute ? "Words per minute: " + std::to_string(*stats.words_per_minute) + "\n"
                                : "Words per minute: unknown (no recorded audio)\n";
  out += "Changed before pasting: " + std::to_string(stats.changed_before_paste) + " (" +
         std::to_string(percent(stats.changed_before_paste, stats.dictations)) + "%)\n";
  out += "Daily streak: " + std::to_string(stats.streak_days) + " (active days: " + std::to_string(stats.active_days) +
         ")\n";
  if (!stats.top_apps.empty()) {
    out += "Top apps: ";
    for (std::size_t i = 0; i < stats.top_apps.size(); ++i) {
      out += (i ? ", " : "") + cli::one_line(stats.top_apps[i].first) + " " + std::to_string(stats.top_apps[i].second);
    }
    out += "\n";
  }
  return out;
}

}  // namespace

float score_two_decimals(float score) { return static_cast<float>(std::round(static_cast<double>(score) * 100.0) / 100.0); }

base::Result<std::vector<HistoryEntry>> read_history_file(const fs::path& path) { return read_entries(path); }

base::Result<HistoryRetention> read_history_retention(const fs::path& data_dir) {
  auto bytes = read_limited(data_dir / "settings.json", kSettingsReadLimit);
  if (!bytes) return std::unexpected(std::move(bytes).error().context("could not read history retention"));
  if (!bytes->content) return HistoryRetention::forever;
  if (bytes->over_limit) return std::unexpected(base::Report("settings file exceeds the read limit"));
  auto settings = read_history_settings(*bytes->content);
  if (!settings) {
    return std::unexpected(
        base::Report("could not read history retention; settings.json is invalid").caused_by(settings.error().text()));
  }
  return settings->history_retention;
}

base::Result<HistoryWindow> history_window(const std::optional<std::string>& since,
                                           const std::optional<std::string>& until, HistoryRetention retention,
                                           std::uint64_t now_ms) {
  HistoryWindow window{history::retention_cut_off(retention, now_ms), std::nullopt, std::nullopt};
  if (since && !base::unicode::trim(*since).empty()) {
    window.since = BASE_TRY(meeting::query::parse_time_bound(*since, now_ms, false));
  }
  if (until && !base::unicode::trim(*until).empty()) {
    window.until = BASE_TRY(meeting::query::parse_time_bound(*until, now_ms, true));
  }
  if (window.since && window.until && *window.since >= *window.until) {
    return std::unexpected(base::Report("since must be earlier than until"));
  }
  return window;
}

base::Result<cli::Printout> run_history(const cli::HistoryArgs& args, const fs::path& data_dir, std::uint64_t now_ms) {
  const auto* stats = args.command ? std::get_if<cli::history_command::Stats>(&*args.command) : nullptr;
  if (stats && !labs::history_stats_enabled()) {
    return std::unexpected(base::Report(
        "Dictation stats are a Labs feature and are off. Turn them on with `tavrin labs on history-stats` or in "
        "Settings › Labs."));
  }
  const auto entries = BASE_TRY(read_history_file(data_dir / "history.json").context("could not read history.json"));
  const HistoryRetention retention = BASE_TRY(read_history_retention(data_dir));
  if (stats) {
    const HistoryWindow window = BASE_TRY(history_window(stats->since, stats->until, retention, now_ms));
    return stats_output(compute_stats(entries, window, local_day(now_ms)), retention, stats->json);
  }
  const HistoryWindow window = BASE_TRY(history_window(args.since, args.until, retention, now_ms));
  const std::optional<std::string> app = args.app ? std::optional(base::unicode::to_lower(*args.app)) : std::nullopt;
  const std::optional<std::string> grep = args.grep ? std::optional(base::unicode::to_lower(*args.grep)) : std::nullopt;
  std::vector<const HistoryEntry*> kept;
  for (const HistoryEntry& entry : entries) {
    if (!window.contains(entry.timestamp_ms)) continue;
    if (app && (!entry.application || base::unicode::to_lower(*entry.application) != *app)) continue;
    if (grep && !contains(entry.final_text, *grep) && !contains(entry.raw_text, *grep)) continue;
    kept.push_back(&entry);
  }
  std::vector<std::string> terms;
  if (args.search) {
    for (auto& term : dictation::vocabulary::read_from_settings(data_dir)) terms.push_back(std::move(term.term));
  }
  return listing(args, std::move(kept), retention, terms);
}

int history_subcommand(const cli::HistoryArgs& args) {
  auto outcome = [&]() -> base::Result<cli::Printout> {
    const fs::path data_dir = BASE_TRY(app_paths::app_data_dir());
    return run_history(args, data_dir, base::unix_time_ms());
  }();
  if (!outcome) return cli::print_failure(outcome.error().alternate());
  if (!cli::print_answer(stdout, *outcome)) {
    return cli::print_failure("could not write to standard output");
  }
  return 0;
}

}  // namespace tavrin::control::transcript_cli
