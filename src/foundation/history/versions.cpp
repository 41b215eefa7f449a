#include "history/versions.hpp"

#include <utility>

namespace tavrin::history::versions {

namespace {

void keep_current(HistoryEntry& entry) {
  entry.versions.insert(entry.versions.begin(), snapshot(entry));
  if (entry.versions.size() > kMaxVersions) entry.versions.resize(kMaxVersions);
}

}  // namespace

HistoryVersion snapshot(const HistoryEntry& entry) {
  return HistoryVersion{entry.raw_text, entry.final_text, entry.processing, entry.model, entry.language,
                        entry.text_ms.value_or(entry.timestamp_ms)};
}

void apply(HistoryEntry& entry, const HistoryVersion& version) {
  entry.raw_text = version.raw_text;
  entry.final_text = version.final_text;
  entry.processing = version.processing;
  entry.model = version.model;
  entry.language = version.language;
  entry.text_ms = version.timestamp_ms != entry.timestamp_ms ? std::optional(version.timestamp_ms) : std::nullopt;
}

void replace_text(HistoryEntry& entry, std::string_view text, const std::optional<std::string>& model,
                  const std::optional<std::string>& language, std::uint64_t now_ms) {
  std::string cut = truncated(text, kTextLimit);
  keep_current(entry);
  apply(entry, HistoryVersion{cut, cut, std::nullopt, truncated(model, kNameLimit), truncated(language, kNameLimit),
                              now_ms});
}

bool restore(HistoryEntry& entry, std::size_t index) {
  if (index >= entry.versions.size()) return false;
  HistoryVersion chosen = std::move(entry.versions[index]);
  entry.versions.erase(entry.versions.begin() + static_cast<std::ptrdiff_t>(index));
  keep_current(entry);
  apply(entry, chosen);
  return true;
}

}  // namespace tavrin::history::versions
