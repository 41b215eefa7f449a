// Kivra's styling turned into the engine's ranged styles and inline boxes: the paragraph's
// defaults, then each span, each fallback route, the spacing ranges and the chip boxes, a later
// setting winning over an earlier one.
#include "kivra/text/text_system.hpp"

#include "base/panic.hpp"
#include "base/unicode_text.hpp"

#include <cmath>
#include <cstdlib>

namespace kivra::text {

namespace {

using el::text_spec::OpticalSize;
using el::text_spec::TextFont;

// "'wght' 500, 'opsz' 14": quoted four-letter tags with a number; anything else is dropped.
std::vector<engine::Variation> parse_variations(std::string_view css) {
  std::vector<engine::Variation> out;
  std::size_t at = 0;
  while (at <= css.size()) {
    const std::size_t comma = std::min(css.find(',', at), css.size());
    std::string_view item = css.substr(at, comma - at);
    at = comma + 1;
    item = base::unicode::trim_ascii_start(item, " \t");
    if (item.size() < 6 || (item[0] != '\'' && item[0] != '"') || item[5] != item[0]) continue;
    const std::string tag_text(item.substr(1, 4));
    const std::string number(base::unicode::trim_ascii(item.substr(6), " \t"));
    if (number.empty()) continue;
    char* end = nullptr;
    const float value = std::strtof(number.c_str(), &end);
    if (end == number.c_str() || *end != '\0') continue;
    const char tag_chars[5] = {tag_text[0], tag_text[1], tag_text[2], tag_text[3], 0};
    out.push_back({engine::tag(tag_chars), value});
  }
  return out;
}

bool holds_tag(const std::vector<engine::Variation>& list, std::uint32_t tag) {
  for (const auto& v : list) {
    if (v.tag == tag) return true;
  }
  return false;
}

std::vector<engine::Variation> with_defaults(std::vector<engine::Variation> list,
                                             const std::vector<engine::Variation>& defaults) {
  const std::vector<engine::Variation> own = list;
  for (const auto& v : defaults) {
    if (!holds_tag(own, v.tag)) list.push_back(v);
  }
  return list;
}


}  // namespace

std::vector<engine::Variation> style_variations(const TextFont& font, float size) {
  std::vector<engine::Variation> list = parse_variations(font.variations);
  const std::uint32_t opsz = engine::tag("opsz");
  const auto append = [&](float value) {
    if (std::isfinite(value) && value > 0) list.push_back({opsz, value});
  };
  switch (font.optical_size.kind) {
    case OpticalSize::Kind::Auto:
      if (!holds_tag(list, opsz)) append(size);
      break;
    case OpticalSize::Kind::AsWritten:
      break;
    case OpticalSize::Kind::Fixed:
      std::erase_if(list, [&](const engine::Variation& v) { return v.tag == opsz; });
      append(font.optical_size.value);
      break;
  }
  return list;
}

Layout TextSystem::build_paragraph(const ParagraphRequest& request, std::span<const Range> letter_spacing,
                                   std::span<const Range> word_spacing) {
  if (request.span_tracking.size() != request.spans.size() ||
      request.span_variations.size() != request.spans.size()) {
    base::fatal("paragraph request lists disagree with its spans");
  }
  const TextFont& font = request.font;
  const auto length = static_cast<std::uint32_t>(request.text.size());
  static const std::vector<engine::Variation> no_variations;
  const auto& defaults_list = request.default_variations ? *request.default_variations : no_variations;
  engine::ParagraphBuilder builder(*fonts_, request.text, request.scale);
  engine::Style& style = builder.defaults();
  style.stack = request.base_stack;
  style.locale = request.locale;
  style.size = font.size;
  style.weight = font.weight;
  style.italic = font.italic;
  const bool spaced = request.tracking != 0 ||
                      std::any_of(request.span_tracking.begin(), request.span_tracking.end(),
                                  [](const auto& t) { return t && *t != 0; }) ||
                      std::any_of(letter_spacing.begin(), letter_spacing.end(),
                                  [](const Range& r) { return r.amount != 0; });
  if (request.ligatures_off) {
    style.feature_list = request.features_no_ligatures;
  } else if (spaced && font.letter_spacing == 0) {
    // Spacing from tracking tables alone keeps standard and contextual ligatures.
    std::vector<engine::Feature> list{{engine::tag("liga"), 1}, {engine::tag("clig"), 1}};
    list.insert(list.end(), request.parsed_features.begin(), request.parsed_features.end());
    style.feature_list = std::move(list);
  } else if (request.use_parsed_features) {
    style.feature_list = request.parsed_features;
  } else if (!font.features.empty()) {
    style.feature_text = font.features;
  }
  style.variations = with_defaults(style_variations(font, font.size), defaults_list);
  style.line_height = font.resolved_line_height();
  style.line_height_relative = false;
  style.break_anywhere = request.break_anywhere;
  if (request.tracking != 0) style.letter_spacing = request.tracking;

  for (std::size_t k = 0; k < request.spans.size(); ++k) {
    const span::Span& span = request.spans[k];
    const std::uint32_t start = std::min(span.start, length);
    const std::uint32_t end = std::min(span.end, length);
    if (end <= span.start) continue;
    builder.brush(start, end, static_cast<std::uint16_t>(k + 1));
    if (span.mono) {
      builder.font_stack(start, end, request.code_families);
      builder.features(start, end, request.features_no_ligatures);
    }
    if (span.weight) builder.weight(start, end, *span.weight);
    if (span.italic) builder.italic(start, end, true);
    if (span.size) {
      builder.size(start, end, *span.size);
      builder.line_height(start, end, font.resolved_line_height() / font.size, true);
    }
    const auto& own = request.span_variations[k] ? *request.span_variations[k] : no_variations;
    if ((span.size && font.optical_size.kind == OpticalSize::Kind::Auto) || own != defaults_list) {
      builder.variations(start, end, with_defaults(style_variations(font, span.size.value_or(font.size)), own));
    }
    if (request.span_tracking[k]) builder.letter_spacing(start, end, *request.span_tracking[k]);
  }
  for (const auto& route : request.routes) {
    if (route.route > 3) base::fatal("fallback route out of range");
    builder.font_stack(route.start, route.end, request.route_families[route.route].value_or(std::vector<std::string>{}));
  }
  for (const Range& r : letter_spacing) builder.letter_spacing(r.start, r.end, r.amount);
  for (const Range& r : word_spacing) builder.word_spacing(r.start, r.end, r.amount);
  for (const PillBox& pill : request.pills) {
    builder.inline_box({.id = CHIP_BOX + 2 * pill.chip, .index = pill.start,
                        .width = static_cast<float>(pill.leading_width), .height = 0});
    builder.inline_box({.id = CHIP_BOX + 2 * pill.chip + 1, .index = pill.end,
                        .width = static_cast<float>(pill.trailing_width), .height = 0});
  }
  Layout layout = builder.build();
  line_break::break_lines(request.line_break, layout);
  return layout;
}

}  // namespace kivra::text
