#include "kivra/runtime/nodes/prepare.hpp"

#include <bit>
#include <cmath>

#include "base/panic.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/pixels/pixels.hpp"
#include "kivra/text/hash.hpp"
#include "kivra/text/secret_string.hpp"
#include "kivra/text/text_spec.hpp"

namespace kivra::runtime::flatten {

using kivra_layout::style::CompactStyle;
using kivra_layout::style::Length;
using kivra_layout::style::Unit;

namespace {

void wipe_string(std::optional<std::string>& s) {
  if (!s) return;
  if (!s->empty()) kivra::detail::wipe(s->data(), s->size());
  s.reset();
}

// The hash a text is laid out under, with the embedded items and the layout flag folded in.
std::uint64_t prepared_hash(const el::text_spec::TextSpec& t, float scale) {
  const std::uint64_t h = text::hash::text_hash(t.source_text(), t.spans, t.font, 0, scale);
  const bool items = t.extras && !t.extras->pills.empty();
  if (!items && !t.layout_flag) return h;
  std::uint64_t state = text::hash::mix(0, h);
  state = text::hash::mix(state, t.layout_flag ? 1 : 0);
  if (items) {
    for (const auto& pill : t.extras->pills) {
      state = text::hash::mix(state, pill.start);
      state = text::hash::mix(state, pill.end);
      state = text::hash::mix(state, pill.icon != nullptr ? 1 : 0);
    }
  }
  return state;
}

}  // namespace

TextMeasure prepare_text(Rc<el::text_spec::TextSpec>& part, const el::InputSpec* editor, float scale) {
  if (!part) return {};
  // 1. Secure text keeps nothing of what was typed: edit records, its run part and its binding go.
  if (part->concealed) {
    el::text_spec::TextSpec& t = make_mut(part);
    if (t.extras) {
      for (el::text_spec::EditRecord& record : t.extras->edit_records) {
        wipe_string(record.before);
        wipe_string(record.after);
        wipe_string(record.inserted);
      }
      t.extras->edit_records.clear();
      t.extras->run = nullptr;
    }
    t.live.reset();
  }
  // 2. A secure single-line editor never wraps; secure text outside an editor shows bullets.
  if (editor != nullptr) {
    if (editor->secure && !part->reveal && editor->mode == 2 && part->wrap) make_mut(part).wrap = false;
  } else if (part->concealed) {
    el::text_spec::TextSpec& t = make_mut(part);
    t.letter_case = 2;
    if (!t.reveal) t.conceal();
  }
  // 3. Live text is refreshed without a rebuild, which only plain single-line text allows.
  if (part->live) {
    const el::text_spec::TextSpec& t = *part;
    if (editor != nullptr || t.concealed || t.wrap || !t.spans.empty() || !(t.word_reveal_speed < 0.0F) ||
        t.truncate) {
      base::fatal("live_text requires plain single-line text; use truncate_fade for overflow");
    }
  }
  // 4. Letter case.
  if (editor == nullptr && (part->concealed || part->letter_case != 2)) make_mut(part).apply_case();
  // 5. The hash, kept while the scale stays; secure text has none.
  const bool current = !part->concealed && part->cached_hash &&
                       std::bit_cast<std::uint32_t>(part->cached_hash->scale) == std::bit_cast<std::uint32_t>(scale);
  if (!current) {
    el::text_spec::TextSpec& t = make_mut(part);
    if (t.concealed) {
      t.cached_hash.reset();
    } else {
      t.cached_hash = el::text_spec::LayoutHash{scale, prepared_hash(t, scale)};
    }
  }
  // 6. The measure key: what, besides the hash, changes a measurement.
  const el::text_spec::TextSpec& t = *part;
  if (t.concealed) return TextMeasure{true, 0, true};
  std::uint64_t key = t.cached_hash ? t.cached_hash->hash : 0;
  key ^= t.wrap ? 1U : 0U;
  key ^= t.truncate ? 2U : (t.overflow_second ? 2U : 0U);
  key ^= static_cast<std::uint64_t>(t.max_lines) << 2;
  key ^= t.reveal ? 8U : 0U;
  key ^= static_cast<std::uint64_t>(t.layout_flag ? 1U : 0U) << 4;
  if (t.extras && t.extras->run) {
    const el::text_spec::RunPart& run = *t.extras->run;
    key ^= (run.piece * 0x9E3779B97F4A7C15ULL) ^ std::rotl(run.hash, 3);
  }
  return TextMeasure{true, key, false};
}

float pixel_ratio(const pixels::Pixels& image) {
  const auto [width, height] = image.size();
  if (width == 0 || height == 0) return 0.0F;
  return static_cast<float>(width) / static_cast<float>(height);
}

bool follows_pixel_ratio(const CompactStyle& style) {
  const kivra_layout::style::Style* boxed = style.boxed();
  const bool has_ratio = boxed != nullptr && boxed->aspect_ratio.has_value();
  const bool w = (boxed != nullptr ? boxed->width : style.width).unit == Unit::Auto;
  const bool h = (boxed != nullptr ? boxed->height : style.height).unit == Unit::Auto;
  return !has_ratio && w != h;
}

float apply_pixel_ratio(CompactStyle& style, const pixels::Pixels& image) {
  if (!follows_pixel_ratio(style)) return 0.0F;
  const float ratio = pixel_ratio(image);
  if (!(ratio > 0.0F)) return 0.0F;
  style.set_aspect_ratio(ratio);
  return ratio;
}

CompactStyle fit_style(const CompactStyle& style, bool parent_row) {
  kivra_layout::style::Style full = style.to_style();
  if (full.min_width.is_auto()) full.min_width = Length::points(0);
  if (full.min_height.is_auto()) full.min_height = Length::points(0);
  const Length main_max = parent_row ? full.max_width : full.max_height;
  full.basis = main_max.is_auto() ? Length::points(0) : Length{};
  full.aspect_ratio.reset();
  full.grow = 1.0F;
  full.shrink = 1.0F;
  full.align_self.reset();
  return CompactStyle::from_style(std::move(full));
}

CompactStyle fitted(const CompactStyle& style, float aspect, float width, float height) {
  const float by_height = aspect * height;
  float w = std::isnan(width) ? by_height : std::isnan(by_height) ? width : std::min(width, by_height);
  w = w > 0.0F ? w : 0.0F;
  kivra_layout::style::Style full = style.to_style();
  full.width = Length::points(w);
  full.height = Length::points(w / aspect);
  full.aspect_ratio.reset();
  full.basis = Length{};
  full.grow = 0.0F;
  full.shrink = 0.0F;
  return CompactStyle::from_style(std::move(full));
}

void scroll_child_style(CompactStyle& style, bool several, bool aligned) {
  kivra_layout::style::Style full = style.to_style();
  const bool hundred = full.width.unit == Unit::Percent && full.width.value == 1.0F;
  const bool automatic = full.width.unit == Unit::Auto;
  if (hundred || automatic) {
    full.width = Length{Unit::Calc, 0.0F};
    if ((hundred || !several) && full.min_width.unit == Unit::Auto) full.min_width = Length::percent(1.0F);
  }
  full.shrink = 0.0F;
  if (aligned && !full.align_self) {
    full.align_self = kivra_layout::style::ItemAlignment{kivra_layout::style::ItemAlign::FlexEnd,
                                                         kivra_layout::style::AlignModifier::None};
  }
  style = CompactStyle::from_style(std::move(full));
}

}  // namespace kivra::runtime::flatten
