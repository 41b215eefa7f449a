#include "meeting/notes/chapter_text.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "base/unicode_text.hpp"
#include "meeting/notes/topic_words.hpp"
#include "meeting/store.hpp"

namespace tavrin::meeting::notes {

namespace {

constexpr std::size_t kNumberedLineLimit = 240;
constexpr std::size_t kVocabularyTerms = 30;
constexpr std::size_t kVocabularyTermChars = 40;
constexpr std::size_t kTopicTitleBytes = 100;
constexpr std::size_t kTopics = 3;
constexpr float kTopicOverlapLimit = 0.5F;

std::string line_text(const TranscriptEntry& line, std::size_t limit, const SpeakerLabels& labels = {}) {
  return "[" + elapsed_label(line.start_ms) + "] " + labels(line) + ": " + cut_text(base::unicode::trim(line.text), limit);
}

}  // namespace

std::string cut_text(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  // Back to the start of the character that holds byte `limit`.
  std::size_t at = limit;
  while (at > 0 && !base::unicode::is_char_boundary(text, at)) --at;
  std::string_view kept = text.substr(0, at);
  if (const auto space = kept.rfind(' '); space != std::string_view::npos) kept = kept.substr(0, space);
  while (!kept.empty() && std::string_view(",.:;").find(kept.back()) != std::string_view::npos) kept.remove_suffix(1);
  return std::string(kept) + "…";
}

std::string prompt_line(const TranscriptEntry& line, std::size_t limit) { return line_text(line, limit); }

std::string numbered_line(std::size_t number, const TranscriptEntry& line, const SpeakerLabels& labels) {
  return "L" + std::to_string(number) + " " + line_text(line, kNumberedLineLimit, labels);
}

std::string vocabulary_line(std::span<const std::string> terms) {
  std::string joined;
  std::size_t kept = 0;
  for (const std::string& term : terms) {
    if (kept == kVocabularyTerms) break;
    std::string words;
    for (const std::string_view word : base::unicode::split_white_space(term)) {
      if (!words.empty()) words += ' ';
      words += word;
    }
    if (words.empty()) continue;
    if (kept++ > 0) joined += ", ";
    joined += base::unicode::first_chars(words, kVocabularyTermChars);
  }
  if (kept == 0) return {};
  return "Names and terms that may appear: " + joined + "\n\n";
}

std::string chapter_section(const Chapter& chapter, std::string_view body) {
  std::string out = "## " + std::string(base::unicode::trim(chapter.title)) + "\n\n";
  const std::string_view summary = base::unicode::trim(chapter.summary);
  if (!summary.empty()) out += std::string(summary) + "\n\n";
  out += body;
  // The text starts with "#", so trimming it only takes white space off the end.
  out.resize(base::unicode::trim(out).size());
  return out;
}

base::Result<std::string> chapter_text(std::span<const Chapter> chapters, std::size_t index,
                                       std::span<const TranscriptEntry> entries,
                                       const std::function<std::string(const TranscriptEntry&)>& label) {
  if (index >= chapters.size())
    return std::unexpected(base::Report("the meeting has no chapter " + std::to_string(index + 1)));
  const Chapter& chapter = chapters[index];
  const std::uint64_t end =
      index + 1 < chapters.size() ? chapters[index + 1].start_ms : std::numeric_limits<std::uint64_t>::max();
  std::vector<TranscriptEntry> inside;
  for (const auto& entry : entries)
    if (entry.start_ms >= chapter.start_ms && entry.start_ms < end) inside.push_back(entry);
  return chapter_section(chapter, delta::markdown_paragraphs(inside, label));
}

base::Result<std::string> chapter_copy_text(std::string_view id, std::size_t index) {
  return chapter_copy_text_in(BASE_TRY(meetings_dir()), id, index);
}

base::Result<std::string> chapter_copy_text_in(const std::filesystem::path& meetings, std::string_view id,
                                               std::size_t index) {
  // The id reaches a folder only through the one check, before any file is read.
  const std::filesystem::path folder = BASE_TRY(meeting_folder_in(meetings, id));
  const MeetingManifest manifest = BASE_TRY(read_manifest(folder));
  if (index >= manifest.chapters.size())
    return std::unexpected(base::Report("the meeting has no chapter " + std::to_string(index + 1)));
  TranscriptCache cache(meetings);
  const std::vector<TranscriptEntry> entries = BASE_TRY(cache.lines(id));
  return chapter_text(manifest.chapters, index, entries, SpeakerLabels(entries));
}

std::string topic_title(std::string_view base, std::span<const Chapter> chapters,
                        std::optional<std::uint64_t> length_ms) {
  const std::string head(base::unicode::trim(base));
  if (chapters.size() <= 1) return head;
  const std::uint64_t last_start = chapters.back().start_ms;
  const std::uint64_t end = length_ms && *length_ms >= last_start ? *length_ms : last_start;
  struct Candidate {
    std::size_t index;
    std::uint64_t length;
  };
  std::vector<Candidate> candidates;
  const std::string base_names[] = {head};
  for (std::size_t i = 0; i < chapters.size(); ++i) {
    if (topic_overlap(chapters[i].title, base_names) > kTopicOverlapLimit) continue;
    const std::uint64_t next = i + 1 < chapters.size() ? chapters[i + 1].start_ms : end;
    candidates.push_back({i, next > chapters[i].start_ms ? next - chapters[i].start_ms : 0});
  }
  std::ranges::stable_sort(candidates, std::ranges::greater{}, &Candidate::length);
  if (candidates.size() > kTopics) candidates.resize(kTopics);
  std::ranges::sort(candidates, {}, &Candidate::index);
  std::vector<std::string> taken;
  std::size_t used = head.size() + 2;
  for (const Candidate& c : candidates) {
    std::string title(base::unicode::trim(chapters[c.index].title));
    const bool seen = std::ranges::any_of(
        taken, [&](const std::string& t) { return base::unicode::equals_ignoring_ascii_case(t, title); });
    if (seen || used + title.size() > kTopicTitleBytes) continue;
    used += title.size() + 2;
    taken.push_back(std::move(title));
  }
  if (taken.empty()) return head;
  std::string out = head + ": ";
  for (std::size_t i = 0; i < taken.size(); ++i) out += (i ? ", " : "") + taken[i];
  return out;
}

}  // namespace tavrin::meeting::notes
