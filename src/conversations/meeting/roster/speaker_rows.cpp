#include "meeting/roster/speaker_rows.hpp"

#include <algorithm>

namespace tavrin::meeting::roster {

std::vector<TranscriptSpeakerRow> transcript_speaker_rows(std::span<const TranscriptEntry> entries) {
  std::vector<TranscriptSpeakerRow> rows;
  for (const TranscriptEntry& e : entries) {
    const std::string label = e.speaker.value_or("");
    auto row = std::ranges::find_if(rows, [&](const TranscriptSpeakerRow& r) { return r.track == e.source && r.label == label; });
    if (row == rows.end()) {
      rows.push_back({label, e.name, e.source, std::nullopt, std::nullopt});
    } else if (!row->name && e.name) {
      row->name = e.name;
    }
  }
  return rows;
}

}  // namespace tavrin::meeting::roster

namespace tavrin::meeting::roster {

namespace {

Source source_of(MeetingSource source) { return source == MeetingSource::microphone ? Source::microphone : Source::system; }

// The text a diarized label is shown as: its trailing decimal digits read as a 32-bit number,
// plus one; the label itself without such digits (or when they do not fit 32 bits).
std::string display_text(std::string_view label) {
  std::size_t start = label.size();
  while (start > 0 && label[start - 1] >= '0' && label[start - 1] <= '9') --start;
  if (start == label.size()) return std::string(label);
  std::uint64_t number = 0;
  for (char c : label.substr(start)) {
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
    if (number > 0xFFFFFFFFull) return std::string(label);
  }
  return std::to_string(number + 1);
}

// That text read as an unsigned 32-bit number (an optional leading "+"); anything else sorts last.
std::uint32_t display_number(std::string_view text) {
  constexpr std::uint32_t kLast = 0xFFFFFFFFu;
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return kLast;
  std::uint64_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return kLast;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
    if (number > kLast) return kLast;
  }
  return static_cast<std::uint32_t>(number);
}

}  // namespace

std::vector<SpeakerRow> speaker_list(const Roster& roster, std::span<const TranscriptEntry> entries) {
  std::vector<SpeakerRow> rows;
  for (const TranscriptEntry& entry : entries) {
    const Source source = source_of(entry.source);
    const std::string label = entry.speaker.value_or("");
    auto row = std::ranges::find_if(rows, [&](const SpeakerRow& r) { return r.source == source && r.label == label; });
    if (row != rows.end()) {
      if (!row->name && entry.name) row->name = entry.name;
      continue;
    }
    SpeakerRow added;
    added.label = label;
    added.name = entry.name;
    added.source = source;
    auto member = std::ranges::find_if(
        roster.speakers, [&](const Member& m) { return m.source == source && m.speaker == label; });
    if (member != roster.speakers.end()) {
      added.recognized = member->recognized;
      added.saved = member->saved;
      added.shared_tile_name = member->shared_tile_name;
      added.conflict = member->conflict;
      added.voiceprint = member->voiceprint;
      added.faceprint = member->faceprint;
    }
    rows.push_back(std::move(added));
  }
  struct Keyed {
    std::uint8_t track;
    std::uint32_t number;
    std::string text;
  };
  auto key_of = [](const SpeakerRow& row) {
    std::string text = display_text(row.label);
    const std::uint32_t number = display_number(text);
    return Keyed{static_cast<std::uint8_t>(row.source == Source::system ? 0 : 1), number, std::move(text)};
  };
  std::ranges::stable_sort(rows, [&](const SpeakerRow& a, const SpeakerRow& b) {
    const Keyed ka = key_of(a);
    const Keyed kb = key_of(b);
    if (ka.track != kb.track) return ka.track < kb.track;
    if (ka.number != kb.number) return ka.number < kb.number;
    return ka.text < kb.text;
  });
  return rows;
}

}  // namespace tavrin::meeting::roster
