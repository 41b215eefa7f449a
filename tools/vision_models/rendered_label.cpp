#include "rendered_label.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "kivra/text/engine/engine.hpp"
#include "kivra/text/fonts/builtin.hpp"
#include "kivra/text/smoothing.hpp"

namespace vision_models {

namespace {

namespace engine = kivra::text::engine;
namespace smoothing = kivra::text::macos::smoothing;

const engine::FontCollection& inter() {
  static const auto fonts = [] {
    auto collection = std::make_unique<engine::FontCollection>();
    collection->register_blob(engine::static_blob(kivra::text::fonts::builtin_fonts()[0]));
    return collection;
  }();
  return *fonts;
}

}  // namespace

RenderedLabel render_label(const std::string& text, float size_px, int margin) {
  const engine::FontCollection& fonts = inter();
  engine::ParagraphBuilder builder(fonts, text, 1.0f);
  builder.defaults().stack = {"Inter"};
  builder.defaults().size = size_px;
  engine::Paragraph paragraph = builder.build();
  paragraph.begin_lines();
  while (paragraph.next_line(0, std::nullopt)) {
  }
  // Coverage on a canvas with room round the line, cut to the ink and the margin afterwards.
  const int pad = static_cast<int>(std::ceil(size_px)) + margin;
  const int cw = static_cast<int>(std::ceil(paragraph.width())) + 2 * pad;
  const int ch = static_cast<int>(std::ceil(paragraph.height())) + 2 * pad;
  std::vector<std::uint8_t> coverage(static_cast<std::size_t>(cw) * ch, 0);
  smoothing::hint::Cache cache;
  for (const engine::Line& line : paragraph.lines()) {
    for (const engine::Run& run : line.runs) {
      for (const engine::Glyph& glyph : run.glyphs) {
        const float pen_x = static_cast<float>(pad) + line.offset + run.x + glyph.x;
        const float pen_y = static_cast<float>(pad) + line.baseline + glyph.y;
        smoothing::Request request;
        request.face = run.face;
        request.coords = run.coords;
        request.blob_id = run.face && run.face->blob ? run.face->blob->id() : 0;
        request.face_index = run.face ? run.face->index : 0;
        request.size_px = run.size;
        request.glyph = glyph.id;
        request.oblique = run.oblique;
        request.x_shift = pen_x - std::floor(pen_x);
        request.y_shift = pen_y - std::floor(pen_y);
        auto mask = smoothing::render(request, {}, cache, fonts);
        if (!mask) continue;
        const int left = static_cast<int>(std::floor(pen_x)) + mask->left;
        const int top = static_cast<int>(std::floor(pen_y)) - mask->top;
        for (std::uint32_t r = 0; r < mask->height; ++r) {
          for (std::uint32_t c = 0; c < mask->width; ++c) {
            const int x = left + static_cast<int>(c), y = top + static_cast<int>(r);
            if (x < 0 || y < 0 || x >= cw || y >= ch) continue;
            std::uint8_t& cell = coverage[static_cast<std::size_t>(y) * cw + x];
            cell = std::max(cell, mask->bytes[static_cast<std::size_t>(r) * mask->width + c]);
          }
        }
      }
    }
  }
  PixelBounds ink{cw, ch, 0, 0};
  for (int y = 0; y < ch; ++y) {
    for (int x = 0; x < cw; ++x) {
      if (coverage[static_cast<std::size_t>(y) * cw + x] == 0) continue;
      ink = {std::min(ink.x0, x), std::min(ink.y0, y), std::max(ink.x1, x + 1), std::max(ink.y1, y + 1)};
    }
  }
  RenderedLabel label;
  if (ink.x1 <= ink.x0) return label;
  const int ox = ink.x0 - margin, oy = ink.y0 - margin;
  label.width = static_cast<std::uint32_t>(ink.x1 - ink.x0 + 2 * margin);
  label.height = static_cast<std::uint32_t>(ink.y1 - ink.y0 + 2 * margin);
  label.ink = {margin, margin, ink.x1 - ox, ink.y1 - oy};
  label.rgb.resize(std::size_t{label.width} * label.height * 3);
  for (std::uint32_t y = 0; y < label.height; ++y) {
    for (std::uint32_t x = 0; x < label.width; ++x) {
      const int sx = ox + static_cast<int>(x), sy = oy + static_cast<int>(y);
      const bool inside = sx >= 0 && sy >= 0 && sx < cw && sy < ch;
      const int a = inside ? coverage[static_cast<std::size_t>(sy) * cw + sx] : 0;
      const auto v = static_cast<std::uint8_t>((kLabelPaper * (255 - a) + kLabelInk * a + 127) / 255);
      std::uint8_t* p = label.rgb.data() + (std::size_t{y} * label.width + x) * 3;
      p[0] = p[1] = p[2] = v;
    }
  }
  return label;
}

}  // namespace vision_models
