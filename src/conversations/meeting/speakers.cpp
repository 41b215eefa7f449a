#include "meeting/speakers.hpp"

#include <cstdint>
#include <limits>
#include <map>

namespace tavrin::meeting::speakers {

bool ends_in_number(std::string_view text) {
  std::size_t start = text.size();
  while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9') --start;
  const std::string_view digits = text.substr(start);
  if (digits.empty()) return false;
  std::uint64_t value = 0;
  for (char c : digits) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return false;
  }
  return true;
}

namespace {

// The digits that end `text`, when they read as an unsigned 32-bit number.
std::optional<std::pair<std::size_t, std::uint32_t>> trailing_number(std::string_view text) {
  std::size_t start = text.size();
  while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9') --start;
  if (start == text.size()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text.substr(start)) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return std::pair{start, static_cast<std::uint32_t>(value)};
}

}  // namespace

std::optional<std::uint32_t> speaker_number(std::string_view label) {
  if (!label.empty() && (label.back() < '0' || label.back() > '9')) label.remove_suffix(1);
  auto found = trailing_number(label);
  if (!found) return std::nullopt;
  return found->second;
}

std::string shown_number(std::string_view id) {
  auto found = trailing_number(id);
  if (!found) return std::string(id);
  return std::to_string(std::uint64_t{found->second} + 1);
}

std::string offset_label(std::string_view label, std::uint32_t offset) {
  auto found = trailing_number(label);
  if (!found || label.size() - found->first > 65'535) return std::string(label);
  const std::size_t width = label.size() - found->first;
  std::string number = std::to_string(static_cast<std::uint64_t>(found->second) + offset);
  if (number.size() < width) number.insert(0, width - number.size(), '0');
  return std::string(label.substr(0, found->first)) + number;
}

void separate_microphone_speakers(std::vector<TranscriptEntry>& entries, std::array<whole::Retained, 2>& retained) {
  if (entries.empty() || retained[1].state == whole::RetainedState::cleared) return;
  std::optional<std::uint32_t> highest;
  for (const TranscriptEntry& e : entries) {
    if (e.source != MeetingSource::system || !e.speaker) continue;
    if (auto n = speaker_number(*e.speaker)) highest = std::max(highest.value_or(0), *n);
  }
  if (!highest) return;
  const std::uint32_t offset = *highest + 1;
  if (offset == 0) return;
  std::map<std::string, std::string, std::less<>> renamed;
  auto rename = [&](const std::string& label) -> const std::string& {
    auto it = renamed.find(label);
    if (it == renamed.end()) it = renamed.emplace(label, offset_label(label, offset)).first;
    return it->second;
  };
  for (TranscriptEntry& e : entries) {
    if (e.source == MeetingSource::microphone && e.speaker) e.speaker = rename(*e.speaker);
  }
  whole::Retained& mic = retained[1];
  if (mic.state != whole::RetainedState::present || !mic.data.is_object()) return;
  // The service's reply keeps its prints under "speakers", beside the model's name and size.
  auto prints = mic.data.find("speakers");
  base::json::Value& per_speaker = prints != mic.data.end() && prints->is_object() ? *prints : mic.data;
  base::json::Value moved = base::json::Value::object();
  for (auto& [key, value] : per_speaker.items()) moved[rename(key)] = std::move(value);
  per_speaker = std::move(moved);
}

}  // namespace tavrin::meeting::speakers
