// The edit operations themselves; they read no files and keep no state.

#include <algorithm>
#include <limits>

#include "base/unicode_text.hpp"
#include "desktop/i18n.hpp"
#include "meeting/edit.hpp"
#include "speaker_id/library.hpp"

namespace tavrin::meeting::edit {

namespace {

using Entries = std::vector<TranscriptEntry>;

base::Report sentence(std::string_view english) { return base::Report(std::string(desktop::i18n::translate(english))); }

constexpr std::string_view kChanged = "The transcript changed meanwhile; try again";
constexpr std::string_view kNoLines = "No lines are selected";
constexpr std::string_view kNoSpeaker = "That speaker is not in this meeting";
constexpr std::string_view kNoJoin = "There is no line of this speaker's before it to join";

bool has_key(const TranscriptEntry& e, const SpeakerKey& key) {
  return e.source == key.source && e.speaker == key.speaker;
}

// The name of the key's first line; none when the speaker is not in the meeting.
std::optional<std::optional<std::string>> key_name(const Entries& entries, const SpeakerKey& key) {
  for (const TranscriptEntry& e : entries) {
    if (has_key(e, key)) return e.name;
  }
  return std::nullopt;
}

base::Result<std::size_t> check_line(const LineRef& line, std::span<const TranscriptEntry> entries) {
  if (line.index >= entries.size() || entries[line.index].start_ms != line.start_ms) {
    return std::unexpected(sentence(kChanged));
  }
  return line.index;
}

std::optional<std::uint32_t> trailing_digits(std::string_view id) {
  std::size_t start = id.size();
  while (start > 0 && id[start - 1] >= '0' && id[start - 1] <= '9') --start;
  if (start == id.size()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : id.substr(start)) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

Entries edit_text(Entries out, std::size_t index, std::string text) {
  if (text.empty()) {
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(index));
  } else {
    out[index].text = std::move(text);
  }
  return out;
}

struct Apply {
  std::span<const TranscriptEntry> given;

  base::Result<Entries> operator()(const AssignSpeaker& e) const {
    Entries out(given.begin(), given.end());
    auto name = key_name(out, e.speaker);
    if (!name) return std::unexpected(sentence(kNoSpeaker));
    if (e.lines.empty()) return std::unexpected(sentence(kNoLines));
    for (std::size_t i : BASE_TRY(resolve_lines(e.lines, given))) {
      out[i].source = e.speaker.source;
      out[i].speaker = e.speaker.speaker;
      out[i].name = *name;
    }
    return out;
  }

  base::Result<Entries> operator()(const NameSpeaker& e) const {
    const std::string name = BASE_TRY(speaker_id::library::validate_name(e.name));
    if (e.lines.empty()) return std::unexpected(sentence(kNoLines));
    const auto indexes = BASE_TRY(resolve_lines(e.lines, given));
    Entries out(given.begin(), given.end());
    const std::string lower = base::unicode::to_lower(name);
    const TranscriptEntry* named = nullptr;
    for (const TranscriptEntry& line : out) {
      if (line.name && base::unicode::to_lower(*line.name) == lower) {
        named = &line;
        break;
      }
    }
    TranscriptEntry target;
    if (named) {
      target = *named;
    } else {
      std::optional<std::uint32_t> highest;
      for (const TranscriptEntry& line : out) {
        if (!line.speaker) continue;
        if (auto n = trailing_digits(*line.speaker)) highest = std::max(highest.value_or(0), *n);
      }
      const std::uint32_t number =
          !highest ? 0 : (*highest == std::numeric_limits<std::uint32_t>::max() ? *highest : *highest + 1);
      target.source = out[indexes.front()].source;
      target.speaker = "added_" + std::to_string(number);
      target.name = name;
    }
    for (std::size_t i : indexes) {
      out[i].source = target.source;
      out[i].speaker = target.speaker;
      out[i].name = target.name;
    }
    return out;
  }

  base::Result<Entries> operator()(const MergeSpeaker& e) const {
    Entries out(given.begin(), given.end());
    auto into = key_name(out, e.into);
    if (!into) return std::unexpected(sentence(kNoSpeaker));
    if (!key_name(out, e.from)) return std::unexpected(sentence(kNoSpeaker));
    for (TranscriptEntry& line : out) {
      if (!has_key(line, e.from)) continue;
      line.source = e.into.source;
      line.speaker = e.into.speaker;
      line.name = *into;
    }
    return out;
  }

  base::Result<Entries> operator()(const EditText& e) const {
    const std::size_t index = BASE_TRY(check_line(e.line, given));
    return edit_text(Entries(given.begin(), given.end()), index, normalize_text(e.text));
  }

  base::Result<Entries> operator()(const SplitLine& e) const {
    const std::size_t index = BASE_TRY(check_line(e.line, given));
    std::string first = normalize_text(e.first);
    std::string second = normalize_text(e.second);
    Entries out(given.begin(), given.end());
    if (first.empty() || second.empty()) return edit_text(std::move(out), index, first + second);
    const std::uint64_t a = base::unicode::char_count(first);
    const std::uint64_t b = base::unicode::char_count(second);
    TranscriptEntry& line = out[index];
    const std::uint64_t duration = line.end_ms > line.start_ms ? line.end_ms - line.start_ms : 0;
    const std::uint64_t split = line.start_ms + a * duration / (a + b);
    TranscriptEntry next = line;
    next.text = std::move(second);
    next.start_ms = split;
    line.text = std::move(first);
    line.end_ms = split;
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(index) + 1, std::move(next));
    std::stable_sort(out.begin(), out.end(),
                     [](const TranscriptEntry& x, const TranscriptEntry& y) { return x.start_ms < y.start_ms; });
    return out;
  }

  base::Result<Entries> operator()(const JoinPrevious& e) const {
    const std::size_t index = BASE_TRY(check_line(e.line, given));
    if (index == 0 || given[index - 1].source != given[index].source ||
        given[index - 1].speaker != given[index].speaker) {
      return std::unexpected(sentence(kNoJoin));
    }
    Entries out(given.begin(), given.end());
    TranscriptEntry& previous = out[index - 1];
    previous.text = normalize_text(previous.text) + " " + e.text;
    previous.end_ms = std::max(previous.end_ms, out[index].end_ms);
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(index));
    return out;
  }

  base::Result<Entries> operator()(const DeleteLines& e) const {
    if (e.lines.empty()) return std::unexpected(sentence(kNoLines));
    auto indexes = BASE_TRY(resolve_lines(e.lines, given));
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    Entries out(given.begin(), given.end());
    for (auto it = indexes.rbegin(); it != indexes.rend(); ++it) out.erase(out.begin() + static_cast<std::ptrdiff_t>(*it));
    return out;
  }
};

}  // namespace

std::string normalize_text(std::string_view text) {
  std::string out;
  for (std::string_view piece : base::unicode::split_white_space(text)) {
    if (piece.empty()) continue;
    if (!out.empty()) out += ' ';
    out += piece;
  }
  return out;
}

base::Result<std::vector<std::size_t>> resolve_lines(std::span<const LineRef> lines,
                                                     std::span<const TranscriptEntry> entries) {
  std::vector<std::size_t> out;
  out.reserve(lines.size());
  for (const LineRef& line : lines) out.push_back(BASE_TRY(check_line(line, entries)));
  return out;
}

base::Result<std::vector<TranscriptEntry>> apply_edit(const TranscriptEdit& edit,
                                                      std::span<const TranscriptEntry> entries) {
  return std::visit(Apply{entries}, edit);
}

}  // namespace tavrin::meeting::edit
