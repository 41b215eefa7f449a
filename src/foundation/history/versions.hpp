#pragma once
// An entry's current text and its earlier versions: every change keeps the text it replaces,
// newest first, at most kMaxVersions.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "history/document.hpp"

namespace tavrin::history::versions {

HistoryVersion snapshot(const HistoryEntry& entry);
void apply(HistoryEntry& entry, const HistoryVersion& version);
// A new transcription becomes the current text; the model and language are the new ones only.
void replace_text(HistoryEntry& entry, std::string_view text, const std::optional<std::string>& model,
                  const std::optional<std::string>& language, std::uint64_t now_ms);
// False, with nothing changed, when there is no version at `index`.
bool restore(HistoryEntry& entry, std::size_t index);

}  // namespace tavrin::history::versions
