#include "history/document.hpp"

#include "base/json_record.hpp"
#include "base/unicode_text.hpp"
#include "durable/durable.hpp"

#include <sys/stat.h>

#include <array>
#include <chrono>

namespace tavrin::history {

std::string_view label(HistoryKind kind) {
  static constexpr std::array<std::string_view, 5> kLabels{"Dictation", "Send", "Voice Action", "Printed", "Raw"};
  return kLabels.at(static_cast<std::size_t>(kind));
}

std::string truncated(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  // The cut lands on the start of a character.
  return std::string(text.substr(0, base::unicode::floor_char_boundary(text, max_bytes)));
}

std::optional<std::string> truncated(const std::optional<std::string>& text, std::size_t max_bytes) {
  if (!text) return std::nullopt;
  return truncated(*text, max_bytes);
}

base::json::Result<LoadedHistory> read_document(std::string_view bytes) {
  return base::json::read_text<LoadedHistory>(bytes);
}

std::string write_document(std::uint64_t next_id, const std::vector<HistoryEntry>& entries) {
  base::json::Value root = base::json::Value::object();
  root["version"] = kDocumentVersion;
  root["next_id"] = next_id;
  base::json::Value list = base::json::Value::array();
  for (const HistoryEntry& entry : entries) {
    // The records hold only strings, integers and optionals of them: writing cannot fail.
    list.push_back(*base::json::write_value(entry));
  }
  root["entries"] = std::move(list);
  return base::json::to_text(root, base::json::Style::compact);
}

std::filesystem::path audio_dir_of(const std::filesystem::path& document) {
  return document.parent_path() / "history-audio";
}

std::filesystem::path corrupt_path_of(const std::filesystem::path& document, std::string_view bytes) {
  return durable::digest_copy_path(document, ".corrupt-", bytes);
}

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileStamp{static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
                   static_cast<std::uint64_t>(info.st_size)};
}

std::optional<std::uint64_t> retention_span_ms(HistoryRetention retention) {
  switch (retention) {
    case HistoryRetention::day: return 86'400'000;
    case HistoryRetention::week: return 604'800'000;
    case HistoryRetention::month: return 2'592'000'000;
    case HistoryRetention::off:
    case HistoryRetention::forever: break;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> retention_cut_off(HistoryRetention retention, std::uint64_t now_ms) {
  const auto span = retention_span_ms(retention);
  if (!span) return std::nullopt;
  return now_ms > *span ? now_ms - *span : 0;
}

const base::json::Record<DictationProcessing>& json_record(base::json::For<DictationProcessing>) {
  using base::json::field;
  using P = DictationProcessing;
  static const auto record = base::json::record<P>("DictationProcessing", field("profile", &P::profile).required(),
                                                   field("latency_ms", &P::latency_ms).required(),
                                                   field("fallback", &P::fallback).skip_if_none());
  return record;
}

const base::json::Record<HistoryVersion>& json_record(base::json::For<HistoryVersion>) {
  using base::json::field;
  using V = HistoryVersion;
  static const auto record = base::json::record<V>(
      "HistoryVersion", field("raw_text", &V::raw_text).required(), field("final_text", &V::final_text).required(),
      field("processing", &V::processing).skip_if_none(), field("model", &V::model).skip_if_none(),
      field("language", &V::language).skip_if_none(), field("timestamp_ms", &V::timestamp_ms).required());
  return record;
}

const base::json::Record<HistoryEntry>& json_record(base::json::For<HistoryEntry>) {
  using base::json::field;
  using E = HistoryEntry;
  static const auto record = base::json::record<E>(
      "HistoryEntry", field("id", &E::id).required(), field("timestamp_ms", &E::timestamp_ms).required(),
      field("kind", &E::kind).required(), field("raw_text", &E::raw_text).required(),
      field("final_text", &E::final_text).required(), field("application", &E::application).skip_if_none(),
      field("url", &E::url).skip_if_none(), field("window_title", &E::window_title).skip_if_none(),
      field("processing", &E::processing).skip_if_none(), field("audio_ms", &E::audio_ms),
      field("inference_ms", &E::inference_ms), field("total_ms", &E::total_ms),
      field("recording_bytes", &E::recording_bytes).skip_if([](const std::uint64_t& n) { return n == 0; }),
      field("model", &E::model).skip_if_none(), field("language", &E::language).skip_if_none(),
      field("text_ms", &E::text_ms).skip_if_none(), field("versions", &E::versions).skip_if_empty());
  return record;
}

const base::json::Record<LoadedHistory>& json_record(base::json::For<LoadedHistory>) {
  using base::json::field;
  using L = LoadedHistory;
  static const auto record = base::json::record<L>("LoadedHistory", field("version", &L::version).required(),
                                                   field("next_id", &L::next_id), field("entries", &L::entries));
  return record;
}

}  // namespace tavrin::history
