#include "vision/ocr.hpp"

#include <algorithm>
#include <cmath>
#include <compare>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "base/unicode_text.hpp"

namespace tavrin::vision::ocr {
namespace {

// Low areas are read at twice their size: the recogniser wants lines about 48 pixels high.
constexpr std::uint32_t kMinReadHeight = 48;
constexpr float kCaptionConfidence = 0.72F;

struct Region {
  std::vector<TextBox> lines;
  float width = 1;
  float height = 1;
};

// The lines read in the rectangle, in pixels of the (possibly doubled) cut-out; none when
// nothing could be read.
std::optional<Region> read_region(const RgbImage& frame, const Rect& rect, TextReader& reader) {
  std::optional<RgbImage> cut = frame.crop(rect.x, rect.y, rect.w, rect.h);
  if (!cut) return std::nullopt;
  if (cut->height() < kMinReadHeight) *cut = cut->resize(cut->width() * 2, cut->height() * 2);
  auto boxes = reader.read_text(*cut);
  if (!boxes) return std::nullopt;
  Region region;
  region.lines = merge_lines(std::move(*boxes));
  region.width = static_cast<float>(std::max<std::uint32_t>(cut->width(), 1));
  region.height = static_cast<float>(std::max<std::uint32_t>(cut->height(), 1));
  return region;
}

std::string nfkd(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFKDInstance(status);
  if (U_FAILURE(status) || normalizer == nullptr) return std::string(text);
  const icu::UnicodeString source =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  const icu::UnicodeString normal = normalizer->normalize(source, status);
  if (U_FAILURE(status)) return std::string(text);
  std::string out;
  normal.toUTF8String(out);
  return out;
}

}  // namespace

std::vector<TextBox> merge_lines(std::vector<TextBox> boxes) {
  std::ranges::stable_sort(boxes, [](const TextBox& a, const TextBox& b) { return std::strong_order(a.x, b.x) < 0; });
  std::vector<TextBox> lines;
  for (TextBox& box : boxes) {
    TextBox* joined = nullptr;
    for (TextBox& line : lines) {
      const float j = std::max({line.h, box.h, 1.0F});
      const float centres = std::fabs((line.y + 0.5F * line.h) - (box.y + 0.5F * box.h));
      const float gap = box.x - (line.x + line.w);
      if (centres <= 0.6F * j && gap >= -0.3F * j && gap <= 1.8F * j) {
        joined = &line;
        break;
      }
    }
    if (joined == nullptr) {
      lines.push_back(std::move(box));
      continue;
    }
    const float left = std::min(joined->x, box.x);
    const float top = std::min(joined->y, box.y);
    const float right = std::max(joined->x + joined->w, box.x + box.w);
    const float bottom = std::max(joined->y + joined->h, box.y + box.h);
    joined->text += ' ';
    joined->text += box.text;
    joined->x = left;
    joined->y = top;
    joined->w = right - left;
    joined->h = bottom - top;
    joined->confidence = std::min(joined->confidence, box.confidence);
  }
  return lines;
}

std::optional<OcrName> read_tile_name(const RgbImage& frame, const Rect& rect, TextReader* reader) {
  if (reader == nullptr) return std::nullopt;
  const std::optional<Region> region = read_region(frame, rect, *reader);
  if (!region) return std::nullopt;
  std::optional<OcrName> best;
  float best_score = 0;
  for (const TextBox& line : region->lines) {
    std::optional<std::string> name = clean_tile_name(line.text);
    if (!name) continue;
    const float left = std::clamp(1.0F - line.x / region->width, 0.0F, 1.0F);
    const float low = std::clamp((line.y + line.h) / region->height, 0.0F, 1.0F);
    const float score = line.confidence * (0.55F + 0.25F * left + 0.2F * low);
    if (!best || score >= best_score) {
      best = OcrName{std::move(*name), line.confidence};
      best_score = score;
    }
  }
  return best;
}

std::optional<OcrName> read_caption_name(const RgbImage& frame, const Rect& rect, TextReader& reader) {
  const std::optional<Region> region = read_region(frame, rect, reader);
  if (!region) return std::nullopt;
  std::optional<OcrName> best;
  for (const TextBox& line : region->lines) {
    if (!(line.confidence >= kCaptionConfidence)) continue;
    std::optional<std::string> name = person_name(line.text);
    if (!name) continue;
    if (!best || line.confidence >= best->confidence) best = OcrName{std::move(*name), line.confidence};
  }
  return best;
}

std::vector<std::pair<std::string, std::size_t>> near_names(std::string_view target,
                                                            std::span<const std::string> known) {
  std::vector<std::pair<std::string, std::size_t>> out;
  for (const std::string& name : known) {
    const std::string_view trimmed = base::unicode::trim(name);
    if (trimmed.empty()) continue;
    const std::size_t distance = edit_distance(target, nfkd(trimmed));
    if (distance < 3) out.emplace_back(std::string(trimmed), distance);
  }
  return out;
}

std::string fold_name(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFKDInstance(status);
  icu::UnicodeString source =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  if (U_SUCCESS(status) && normalizer != nullptr) {
    icu::UnicodeString normal = normalizer->normalize(source, status);
    if (U_SUCCESS(status)) source = std::move(normal);
  }
  icu::UnicodeString bare;
  for (std::int32_t i = 0; i < source.length();) {
    const UChar32 c = source.char32At(i);
    if ((U_GET_GC_MASK(c) & U_GC_M_MASK) == 0) bare.append(c);
    i += U16_LENGTH(c);
  }
  bare.toLower(icu::Locale::getRoot());
  std::string out;
  bare.toUTF8String(out);
  return out;
}

std::string match_known_name(std::string_view text, std::span<const std::string> known) {
  const std::optional<std::string> cleaned = clean_tile_name(text);
  if (!cleaned) return std::string(base::unicode::trim(text));
  if (known.empty()) return *cleaned;
  const std::string lower = base::unicode::to_lower(*cleaned);
  for (const std::string& name : known) {
    const std::string_view trimmed = base::unicode::trim(name);
    if (base::unicode::to_lower(trimmed) == lower) return std::string(trimmed);
  }
  const std::string target = fold_name(*cleaned);
  std::vector<std::string_view> exact;
  std::vector<std::string_view> others;  // the known names that are no exact match, as written
  std::vector<std::string> folded_others;
  for (const std::string& name : known) {
    const std::string_view trimmed = base::unicode::trim(name);
    if (trimmed.empty()) continue;
    std::string folded = fold_name(trimmed);
    if (folded == target) {
      exact.push_back(trimmed);
    } else {
      others.push_back(trimmed);
      folded_others.push_back(std::move(folded));
    }
  }
  if (exact.size() == 1) return std::string(exact[0]);
  if (!exact.empty()) return *cleaned;  // ambiguous
  // Near matches only for names long enough that one misread letter is not another name; with
  // two or more, none is preferred.
  if (base::unicode::char_count(target) < 6) return *cleaned;
  const auto near = near_names(target, folded_others);
  if (near.size() != 1 || near[0].second != 1) return *cleaned;
  // The near name comes back in its folded form: the known name is the one that folds to it.
  for (std::size_t i = 0; i < folded_others.size(); ++i) {
    if (base::unicode::trim(folded_others[i]) == near[0].first) return std::string(others[i]);
  }
  return *cleaned;
}

}  // namespace tavrin::vision::ocr
