#include "kivra/runtime/paint/block_decorations.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "kivra/pixels/image_atlas.hpp"
#include "kivra/runtime/paint/primitives.hpp"
#include "kivra/text/text_system.hpp"

namespace kivra::runtime::paint_helpers {

namespace {

struct Run {
  float top = 0;
  float bottom = 0;
};

}  // namespace

std::vector<BlockMarker> block_markers(const el::text_spec::TextSpec& spec, const text::engine::Paragraph& layout) {
  std::vector<BlockMarker> markers;
  if (!spec.extras || spec.extras->blocks.empty()) return markers;
  const auto& blocks = spec.extras->blocks;
  const auto& soft = spec.extras->soft_breaks;
  std::array<std::uint32_t, 4> counters{};
  // A bullet restarts the numbering of its own level and the deeper ones, a numbered item that of
  // the deeper ones, any other block all of it; a soft continuation neither counts nor shows.
  const auto add = [&](edit::model::Block block, std::optional<std::size_t> line, bool continued) {
    const std::uint8_t level = std::min<std::uint8_t>(block.level, 3);
    if (block.kind == edit::model::Block::Bullet) {
      for (std::size_t l = level; l < 4; ++l) counters[l] = 0;
      if (!continued) markers.push_back({1, block.level, 0, line});
    } else if (block.kind == edit::model::Block::Numbered) {
      for (std::size_t l = level + 1U; l < 4; ++l) counters[l] = 0;
      if (!continued) markers.push_back({2, block.level, ++counters[level], line});
    } else if (!continued) {
      counters = {};
    }
  };
  const auto lines = layout.lines();
  std::size_t text_line = 0;
  bool first_of_text_line = true;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (first_of_text_line) {
      const edit::model::Block block = text_line < blocks.size() ? blocks[text_line] : edit::model::Block{};
      add(block, i, std::binary_search(soft.begin(), soft.end(), static_cast<std::uint32_t>(text_line)));
    }
    first_of_text_line = lines[i].ends_by == text::engine::LineEnd::Explicit;
    if (first_of_text_line) ++text_line;
  }
  if (lines.empty()) add(blocks.front(), std::nullopt, false);
  return markers;
}

void emit_block_decorations(std::vector<render::Instance>& out, text::TextSystem& text, pixels::ImageAtlas& images,
                            std::vector<text::atlas::GlyphQuad>& glyphs, const el::text_spec::TextSpec& spec,
                            const text::engine::Paragraph& layout, const BlockPaint& paint) {
  if (!spec.extras || spec.extras->blocks.empty()) return;
  const auto& blocks = spec.extras->blocks;
  const edit::model::RichStyle style = spec.extras->rich_style.value_or(edit::model::RichStyle{});
  const float s = spec.font.size;
  const float k = paint.scale;
  const float z = paint.zoom;
  const bool whole = z == 1.0F;
  // A length of k-scaled points: rounded at zoom 1, else scaled by the zoom and left as it is.
  const auto px = [&](float v) { return whole ? std::round(v * k) : v * k * z; };
  const float line_px = spec.font.resolved_line_height() * k * z;
  const float ox = paint.origin_x + paint.offset_x;
  const float oy = paint.origin_y + paint.offset_y;
  const auto colour = [&](const color::Color& c, float alpha) {
    return blend::premul({c.r, c.g, c.b, alpha}, paint.srgb, paint.opacity);
  };

  std::optional<Run> quote;
  std::optional<Run> code;
  const auto emit_quote = [&] {
    if (!quote) return;
    const float w = whole ? std::max(std::round(3 * k), 2.0F) : std::max(3 * k * z, 2 * z);
    const float x = whole ? std::round(ox + 2 * k) : ox + 2 * k * z;
    const float top = quote->top + px(2);
    const float h = std::max(quote->bottom - px(2) - top, 4 * k * z);
    out.push_back(rect_inst({x, top, w, h}, colour(style.accent_color, style.accent_color.a), paint.clip, paint.fade, w / 2));
    quote.reset();
  };
  const auto emit_code = [&] {
    if (!code) return;
    const float w = std::max({paint.box_right - paint.box_left, z * layout.width(), 40 * k * z});
    const float top = code->top - px(2);
    const float bottom = code->bottom + px(2);
    out.push_back(rect_inst({paint.box_left + paint.offset_x, top, w, bottom - top},
                            colour(style.faint_background, style.faint_background.a), paint.clip, paint.fade, 6 * k * z));
    code.reset();
  };
  const auto extend = [](std::optional<Run>& run, float top, float bottom) {
    if (!run) run = Run{top, bottom};
    run->bottom = bottom;
  };

  const auto lines = layout.lines();
  std::size_t text_line = 0;
  bool ends_text_line = false;
  for (const text::engine::Line& line : lines) {
    if (ends_text_line) ++text_line;
    const edit::model::Block block = text_line < blocks.size() ? blocks[text_line] : edit::model::Block{};
    const float top = oy + z * line.top;
    float bottom = oy + z * (line.top + line.height);
    if (bottom <= top) bottom = top + line_px;
    if (block.kind == edit::model::Block::Quote) {
      emit_code();
      extend(quote, top, bottom);
    } else if (block.kind == edit::model::Block::Code) {
      emit_quote();
      extend(code, top, bottom);
    } else {
      emit_code();
      emit_quote();
    }
    ends_text_line = line.ends_by == text::engine::LineEnd::Explicit;
  }
  if (lines.empty()) {
    // An empty editor still shows its first block.
    const edit::model::Block block = blocks.front();
    if (block.kind == edit::model::Block::Quote) extend(quote, oy, oy + line_px);
    if (block.kind == edit::model::Block::Code) extend(code, oy, oy + line_px);
  }
  emit_code();
  emit_quote();

  const float unit = std::max(std::round(1.45F * s), 18.0F);
  const color::Color marker = style.marker_color.value_or(color::Color{paint.text_color.r, paint.text_color.g,
                                                                        paint.text_color.b, 0.68F});
  for (const BlockMarker& m : block_markers(spec, layout)) {
    const std::uint8_t level = std::min<std::uint8_t>(m.level, 3);
    const float mx = std::round(unit * static_cast<float>(level + 1U) * k);
    const float my = m.line ? oy + z * lines[*m.line].baseline : oy + 0.8F * s * k * z;
    if (m.kind == 1) {
      const float d = whole ? std::max(std::round(4.5F * k), 3.0F) : std::max(4.5F * k * z, 3 * z);
      const float right = ox + z * (mx - std::round(7 * k));
      float left = right - d;
      float top = my - 0.34F * s * k * z - d / 2;
      if (whole) {
        left = std::round(left);
        top = std::round(top);
      }
      const float radius = level <= 1 ? d / 2 : k * z;
      const float alpha = (m.level == 1 ? 0.65F : 1.0F) * marker.a;
      out.push_back(rect_inst({left, top, d, d}, colour(marker, alpha), paint.clip, paint.fade, radius));
      continue;
    }
    const std::string number = std::to_string(m.number) + ".";
    const text::SharedLayout laid = text.layout_rich(number, {}, spec.font, text::hash::WrapWidth::none(), k);
    if (laid->lines().empty()) continue;
    float nx = ox + z * (mx - std::round(5 * k) - laid->width());
    float ny = my - z * laid->lines()[0].baseline;
    if (paint.round_numbers) {
      nx = std::round(nx);
      ny = std::round(ny);
    }
    glyphs.clear();
    text.set_glyph_inks(marker, {});
    text.glyphs_for_layout_scaled(*laid, nx, ny, false, glyphs, paint.glyph_scale);
    const float factor = z / std::max(paint.glyph_scale, 1e-4F);
    const bool moved = factor != 1.0F || !paint.round_numbers;
    const render::Vec4 fill = colour(marker, marker.a);
    for (const text::atlas::GlyphQuad& q : glyphs) {
      auto record = glyph_or_image(q, text, images, fill, paint.clip, paint.fade);
      if (!record) continue;
      out.push_back(moved ? zoom_glyph(*record, nx, ny, nx, ny, factor) : *record);
    }
  }
}

}  // namespace kivra::runtime::paint_helpers
