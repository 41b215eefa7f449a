// The cloud service as the notes writer: the transcript goes to its summary request with the
// language the text is in, and its summary becomes the meeting's notes. The language detector is
// CLD2, kept to this file so that its headers reach no other compile.

#include <algorithm>
#include <array>
#include <chrono>

#include <cld2/public/compact_lang_det.h>
#include <cld2/public/encodings.h>

#include "app_settings/apply.hpp"
#include "base/log.hpp"
#include "base/unicode_text.hpp"
#include "meeting/notes/job.hpp"

namespace tavrin::meeting::notes::tavrin {

namespace {

constexpr std::array<std::string_view, 24> kSummaryLanguages = {"en", "es", "fr", "de", "pt", "it", "ru", "uk",
                                                         "nl", "pl", "sv", "da", "fi", "cs", "el", "ro",
                                                         "hu", "bg", "hr", "et", "lv", "lt", "sk", "sl"};

bool in_summary_languages(std::string_view code) { return std::ranges::find(kSummaryLanguages, code) != kSummaryLanguages.end(); }

}  // namespace

std::optional<LanguageGuess> cld2_detect(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // CLD2 reads invalid UTF-8 badly; the transcript text is ours, but a lossy copy costs little.
  const std::string valid = base::unicode::utf8_lossy(text);
  CLD2::CLDHints hints{nullptr, "", CLD2::UNKNOWN_ENCODING, CLD2::UNKNOWN_LANGUAGE};
  CLD2::Language languages[3];
  int percents[3] = {0, 0, 0};
  double scores[3] = {0, 0, 0};
  int text_bytes = 0;
  bool reliable = false;
  const int length = static_cast<int>(std::min<std::size_t>(valid.size(), 1 << 30));
  CLD2::ExtDetectLanguageSummary(valid.data(), length, true, &hints, 0, languages, percents, scores, nullptr,
                                 &text_bytes, &reliable);
  if (!reliable) return std::nullopt;
  for (int i = 0; i < 3; ++i) {
    const std::string_view code = CLD2::LanguageCode(languages[i]);
    if (in_summary_languages(code)) return LanguageGuess{std::string(code), percents[i] / 100.0};
  }
  return std::nullopt;
}

std::optional<std::string> guess_language(std::string_view text, const LanguageDetector& detect) {
  const auto guess = detect(text);
  if (!guess || !in_summary_languages(guess->code) || !(guess->confidence > 0.9)) return std::nullopt;
  return guess->code;
}

SummaryRoad app_summary_road() {
  SummaryRoad road;
  road.request = [](const std::optional<std::string>& language,
                    std::span<const ::tavrin::tavrin::summary::TranscriptLine> lines) {
    return ::tavrin::tavrin::summary::request_summary(language, lines);
  };
  road.transcription_language = [] { return app_settings::transcription_language().language; };
  return road;
}

base::Result<MeetingNotes> write_summary(const MeetingManifest& manifest, std::span<const TranscriptEntry> entries,
                                         const SummaryRoad& road) {
  const auto start = std::chrono::steady_clock::now();
  const auto turns = transcript::merge_turns(entries);
  const SpeakerLabels labels(entries);
  std::vector<::tavrin::tavrin::summary::TranscriptLine> lines;
  std::string plain;
  for (const auto& turn : turns) {
    lines.push_back({labels(turn), turn.text});
    if (!plain.empty()) plain.push_back('\n');
    plain += turn.text;
  }
  std::optional<std::string> language = guess_language(plain, road.detect);
  if (!language) {
    const std::string setting(base::unicode::trim(road.transcription_language()));
    if (!setting.empty() && setting != "auto") language = setting;
  }
  auto summary = road.request(language, lines);
  if (!summary) return std::unexpected(summary.error());
  const auto elapsed = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  BASE_INFO("tavrin::meeting::notes::tavrin", "Tavrin wrote the meeting summary", {"meeting", manifest.id},
            {"sent_chars", std::to_string(summary->excerpt_chars)},
            {"transcript_chars", std::to_string(summary->transcript_chars)},
            {"template", summary->template_id.value_or("-")}, {"elapsed_ms", std::to_string(elapsed)});
  MeetingNotes notes;
  notes.summary = summary->text;
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  notes.generated_at_ms = static_cast<std::uint64_t>(
      std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count(), 0));
  notes.elapsed_ms = elapsed;
  notes.excerpt_chars = summary->excerpt_chars;
  notes.transcript_chars = summary->transcript_chars;
  notes.written_by = writer::Tavrin{summary->template_id};
  return notes;
}

}  // namespace tavrin::meeting::notes::tavrin
