#pragma once
// "history.json": the records of the dictation history, their JSON form, reading with the
// strict rules every reader of the file shares, and the compact form the store writes.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_settings/value_sets.hpp"
#include "base/json.hpp"

namespace tavrin::history {

using app_settings::HistoryRetention;

enum class HistoryKind : std::uint8_t { dictation, send, voice_action, printed, raw };
constexpr auto json_words(base::json::For<HistoryKind>) {
  return base::json::words<HistoryKind>("HistoryKind", "dictation", "send", "voice_action", "printed", "raw");
}
// The label the history view shows: "Voice Action".
std::string_view label(HistoryKind kind);

struct DictationProcessing {
  std::string profile;
  std::uint64_t latency_ms = 0;
  std::optional<std::string> fallback;
  friend bool operator==(const DictationProcessing&, const DictationProcessing&) = default;
};
const base::json::Record<DictationProcessing>& json_record(base::json::For<DictationProcessing>);

// An earlier text of an entry; `timestamp_ms` is when that text was produced.
struct HistoryVersion {
  std::string raw_text;
  std::string final_text;
  std::optional<DictationProcessing> processing;
  std::optional<std::string> model;
  std::optional<std::string> language;
  std::uint64_t timestamp_ms = 0;
  friend bool operator==(const HistoryVersion&, const HistoryVersion&) = default;
};
const base::json::Record<HistoryVersion>& json_record(base::json::For<HistoryVersion>);

struct HistoryEntry {
  std::uint64_t id = 0;
  std::uint64_t timestamp_ms = 0;
  HistoryKind kind = HistoryKind::dictation;
  std::string raw_text;
  std::string final_text;
  std::optional<std::string> application;
  // The browser page the text went to: its address and its window's title.
  std::optional<std::string> url{};
  std::optional<std::string> window_title{};
  std::optional<DictationProcessing> processing;
  std::uint64_t audio_ms = 0;
  std::uint64_t inference_ms = 0;
  std::uint64_t total_ms = 0;
  // 0: the entry has no kept recording.
  std::uint64_t recording_bytes = 0;
  std::optional<std::string> model;
  std::optional<std::string> language;
  // When the current text was produced, only when that differs from `timestamp_ms`.
  std::optional<std::uint64_t> text_ms;
  // Newest first, at most kMaxVersions.
  std::vector<HistoryVersion> versions;
  friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};
const base::json::Record<HistoryEntry>& json_record(base::json::For<HistoryEntry>);

struct LoadedHistory {
  std::uint32_t version = 1;
  std::uint64_t next_id = 0;
  std::vector<HistoryEntry> entries;
};
const base::json::Record<LoadedHistory>& json_record(base::json::For<LoadedHistory>);

inline constexpr std::uint32_t kDocumentVersion = 1;
inline constexpr std::size_t kMaxVersions = 5;
// Byte limits of newly stored texts.
inline constexpr std::size_t kTextLimit = 16'384;
inline constexpr std::size_t kNameLimit = 256;  // application, model, language, profile
inline constexpr std::size_t kFallbackLimit = 1'024;
inline constexpr std::size_t kPageLimit = 2'048;  // url, window_title

// A copy of `text` cut to at most `max_bytes`, never inside a UTF-8 character.
std::string truncated(std::string_view text, std::size_t max_bytes);
inline std::string truncated(const std::string& text, std::size_t max_bytes) {
  return truncated(std::string_view(text), max_bytes);
}
std::optional<std::string> truncated(const std::optional<std::string>& text, std::size_t max_bytes);

// The whole document; version, key order and skipped keys as every reader expects. Anything
// unknown, duplicated, mistyped or out of range fails the whole document.
base::json::Result<LoadedHistory> read_document(std::string_view bytes);
// Compact JSON of version 1 with these entries.
std::string write_document(std::uint64_t next_id, const std::vector<HistoryEntry>& entries);

// The files beside "history.json".
std::filesystem::path audio_dir_of(const std::filesystem::path& document);
// Where a document that could not be used is kept: "history.json.corrupt-<sha256 of its bytes>",
// so a second damaged document never replaces the copy of the first.
std::filesystem::path corrupt_path_of(const std::filesystem::path& document, std::string_view bytes);

// Modification time and size of a file; none when they cannot be read. Equal stamps mean the
// file was not changed by anyone since.
struct FileStamp {
  std::int64_t modified_ns = 0;
  std::uint64_t size = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

// How far back the retention keeps entries; none for "off" and "forever".
std::optional<std::uint64_t> retention_span_ms(HistoryRetention retention);
// `now_ms` minus the span, never below 0; none without a span.
std::optional<std::uint64_t> retention_cut_off(HistoryRetention retention, std::uint64_t now_ms);

}  // namespace tavrin::history
