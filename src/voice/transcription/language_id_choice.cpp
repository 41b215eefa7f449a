// From 107 scores to one transcription language, and which stretch of a recording to score.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "base/log.hpp"
#include "transcription/language_id.hpp"
#include "transcription/language_id/early.hpp"
#include "transcription/models.hpp"

namespace tavrin::transcription::language_id {
namespace {

constexpr const char* kChoiceTarget = "tavrin::transcription::language_id";
constexpr std::size_t kMinVoicedFrames = 50;  // 1 s of loud audio
constexpr std::size_t kMinQuietSpeech = 16'000;

std::int64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

const std::array<std::string_view, LANGUAGE_COUNT> MODEL_LANGUAGES{
    "ab", "af", "am", "ar", "as", "az", "ba",  "be", "bg", "bn", "bo", "br", "bs", "ca",  "ceb", "cs",
    "cy", "da", "de", "el", "en", "eo", "es",  "et", "eu", "fa", "fi", "fo", "fr", "gl",  "gn",  "gu",
    "gv", "ha", "haw", "hi", "hr", "ht", "hu", "hy", "ia", "id", "is", "it", "iw", "ja",  "jw",  "ka",
    "kk", "km", "kn", "ko", "la", "lb", "ln",  "lo", "lt", "lv", "mg", "mi", "mk", "ml",  "mn",  "mr",
    "ms", "mt", "my", "ne", "nl", "nn", "no",  "oc", "pa", "pl", "ps", "pt", "ro", "ru",  "sa",  "sco",
    "sd", "si", "sk", "sl", "sn", "so", "sq",  "sr", "su", "sv", "sw", "ta", "te", "tg",  "th",  "tk",
    "tl", "tr", "tt", "uk", "ur", "uz", "vi",  "war", "yi", "yo", "zh",
};

bool is_candidate(std::string_view code) {
  if (code == "auto") return false;
  return std::ranges::any_of(models::LANGUAGES, [&](const models::Language& l) { return l.code == code; }) &&
         std::ranges::find(MODEL_LANGUAGES, code) != MODEL_LANGUAGES.end();
}

bool is_home(std::string_view code) { return std::ranges::find(HOME_LANGUAGES, code) != HOME_LANGUAGES.end(); }

Scores probabilities(const Scores& scores, float bonus) {
  Scores p;
  p.fill(-std::numeric_limits<float>::infinity());
  for (std::size_t i = 0; i < LANGUAGE_COUNT; ++i) {
    if (!is_candidate(MODEL_LANGUAGES[i])) continue;
    p[i] = scores[i];
    if (is_home(MODEL_LANGUAGES[i])) p[i] += bonus;
  }
  const float largest = *std::ranges::max_element(p);
  float sum = 0;
  for (float& v : p) {
    v = std::exp(v - largest);
    sum += v;
  }
  for (float& v : p) v /= sum;
  return p;
}

base::log::Field probability_field(std::string_view key, float p) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(p));
  base::log::Field field(key, text);
  field.quoted = false;
  return field;
}

std::size_t top_index(const Scores& values) {
  return static_cast<std::size_t>(std::ranges::max_element(values) - values.begin());
}

std::string choose_language(const Scores& scores, bool loud) {
  const Scores biased = probabilities(scores, 1.5F);
  const std::size_t top = top_index(biased);
  if (is_home(MODEL_LANGUAGES[top]) && biased[top] >= 0.5F) return std::string(MODEL_LANGUAGES[top]);
  if (loud) {
    const Scores plain = probabilities(scores, 0.0F);
    const std::size_t best = top_index(plain);
    if (!is_home(MODEL_LANGUAGES[best]) && plain[best] >= 0.98F) return std::string(MODEL_LANGUAGES[best]);
  }
  return std::string(FALLBACK_LANGUAGE);
}

std::vector<float> frame_levels(std::span<const float> samples) {
  std::vector<float> levels;
  levels.reserve(samples.size() / FRAME + 1);
  for (std::size_t at = 0; at < samples.size(); at += FRAME) {
    const auto frame = samples.subspan(at, std::min(FRAME, samples.size() - at));
    double sum = 0;
    for (float s : frame) sum += static_cast<double>(s) * s;
    levels.push_back(static_cast<float>(std::sqrt(sum / static_cast<double>(frame.size()))));
  }
  return levels;
}

float level_threshold(std::span<const float> levels) {
  const float largest = levels.empty() ? 0.0F : *std::ranges::max_element(levels);
  return std::max(0.05F * largest, 0.002F);
}

std::vector<std::size_t> voiced_frames(std::span<const float> levels) {
  const float threshold = level_threshold(levels);
  std::vector<std::size_t> voiced;
  for (std::size_t i = 0; i < levels.size(); ++i) {
    if (levels[i] >= threshold) voiced.push_back(i);
  }
  return voiced;
}

std::optional<SpeechRegion> speech_region(std::span<const float> samples, LanguageServices& services) {
  const auto voiced = voiced_frames(frame_levels(samples));
  if (voiced.size() >= kMinVoicedFrames) {
    return SpeechRegion{FRAME * voiced.front(), std::min(samples.size(), FRAME * (voiced.back() + 1)), voiced.size(),
                        SpeechRegion::Kind::loud};
  }
  const auto segments = services.speech_segments(samples);
  if (!segments || segments->empty()) return std::nullopt;
  std::size_t total = 0;
  for (const auto& segment : *segments) total += segment.end > segment.start ? segment.end - segment.start : 0;
  if (total < kMinQuietSpeech) return std::nullopt;
  return SpeechRegion{segments->front().start, segments->back().end, total / FRAME, SpeechRegion::Kind::quiet};
}

std::string language_for_clip(std::span<const float> samples) { return language_for_clip(samples, *app_services()); }

std::string language_for_clip(std::span<const float> samples, LanguageServices& services) {
  const auto start = std::chrono::steady_clock::now();
  if (auto known = early::take_result(samples)) {
    BASE_INFO(kChoiceTarget, "the spoken language was known before the clip was sent", {"language", *known},
              {"wait_ms", elapsed_ms(start)});
    return *known;
  }
  const auto region = speech_region(samples, services);
  if (!region) return std::string(FALLBACK_LANGUAGE);
  const auto end = std::min(region->start + WINDOW, region->end);
  const auto scoring = std::chrono::steady_clock::now();
  const auto scores = services.detect(samples.subspan(region->start, end - region->start));
  if (!scores) return "auto";
  std::string language = choose_language(*scores, region->kind == SpeechRegion::Kind::loud);
  const Scores plain = probabilities(*scores, 0.0F);
  const std::size_t top = top_index(plain);
  BASE_INFO(kChoiceTarget, "detected the spoken language", {"language", language}, {"top", MODEL_LANGUAGES[top]},
            probability_field("p", plain[top]), {"speech_ms", region->speech_frames * 20},
            {"run_ms", elapsed_ms(scoring)});
  return language;
}

}  // namespace tavrin::transcription::language_id
