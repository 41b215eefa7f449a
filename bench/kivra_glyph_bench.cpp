// Kivra's own glyph rasteriser over every glyph of DejaVu Sans at 13 px with all switches on,
// beside FreeType loading and rendering the same glyphs (what ftbench's render test times); a
// steady-state cached paint of a 2,000-glyph paragraph beside the uncached emission of it; and
// the decorations of a 200-line rich note in one painted frame beside emitting its glyphs.
#include "kivra/pixels/image_atlas.hpp"
#include "kivra/runtime/paint/block_decorations.hpp"
#include "kivra/text/decorations.hpp"
#include "kivra/text/engine/engine.hpp"
#include "kivra/text/smoothing.hpp"
#include "kivra/text/text_system.hpp"

#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <string>

namespace {

using namespace kivra::text;

constexpr const char* DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

long glyph_count() {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  FT_Init_FreeType(&library);
  FT_New_Face(library, DEJAVU, 0, &face);
  const long n = face ? face->num_glyphs : 0;
  if (face) FT_Done_Face(face);
  FT_Done_FreeType(library);
  return n;
}

void kivra_rasterise_every_glyph(benchmark::State& state) {
  engine::FontCollection fonts;
  fonts.register_blob(engine::map_file(DEJAVU));
  const engine::Face* face = fonts.query(*fonts.family_id("DejaVu Sans"), 400, false);
  macos::smoothing::hint::Cache cache;
  const long n = glyph_count();
  macos::smoothing::Request r;
  r.face = face;
  r.blob_id = face->blob->id();
  r.size_px = 13;
  r.embolden = 13 * 0.0058;
  for (auto _ : state) {
    for (long g = 0; g < n; ++g) {
      r.glyph = static_cast<std::uint32_t>(g);
      benchmark::DoNotOptimize(macos::smoothing::render(r, {}, cache, fonts));
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(kivra_rasterise_every_glyph)->Unit(benchmark::kMillisecond);

void freetype_render_every_glyph(benchmark::State& state) {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  FT_Init_FreeType(&library);
  FT_New_Face(library, DEJAVU, 0, &face);
  FT_Set_Pixel_Sizes(face, 0, 13);
  for (auto _ : state) {
    for (long g = 0; g < face->num_glyphs; ++g) {
      if (FT_Load_Glyph(face, static_cast<FT_UInt>(g), FT_LOAD_DEFAULT) == 0) {
        benchmark::DoNotOptimize(FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL));
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * face->num_glyphs);
  FT_Done_Face(face);
  FT_Done_FreeType(library);
}
BENCHMARK(freetype_render_every_glyph)->Unit(benchmark::kMillisecond);

// About 2,000 glyphs on wrapped lines.
// Text systems record the fonts they were made with for the process's life: the bytes stay.
struct Paragraph {
  static FontData bytes() {
    static const auto blob = engine::map_file(DEJAVU);
    return blob->bytes();
  }
  fonts::SystemFontIndex none;
  TextSystem system;
  SharedLayout layout;
  Paragraph() : system(std::vector<FontData>{bytes()}, {"DejaVu Sans", "DejaVu Sans"}, none) {
    std::string text;
    while (text.size() < 2000) text += "The quick brown fox jumps over the lazy dog. ";
    kivra::el::text_spec::TextFont font;
    font.size = 13;
    layout = system.layout_rich(text, {}, font, hash::WrapWidth::of(600), 1);
  }
};

void paint_paragraph(benchmark::State& state, bool cached) {
  Paragraph p;
  std::vector<atlas::GlyphQuad> out;
  for (auto _ : state) {
    p.system.begin_frame_pinned(0);
    out.clear();
    if (cached) {
      p.system.glyphs_in_band_cached(p.layout, 10.25F, 20, false, out, 1, -1e9F, 1e9F);
    } else {
      p.system.glyphs_in_band(*p.layout, 10.25F, 20, false, out, 1, -1e9F, 1e9F);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["glyphs"] = static_cast<double>(out.size());
}
BENCHMARK_CAPTURE(paint_paragraph, uncached, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(paint_paragraph, cached, true)->Unit(benchmark::kMicrosecond);

// 200 lines of a rich note: list items, quotes and code, each line with inline code, an
// underlined link, a highlight, a strike and a pill chip.
struct RichNote {
  fonts::SystemFontIndex none;
  TextSystem system;
  kivra::el::text_spec::TextSpec spec;
  SharedLayout layout;
  RichNote() : system(std::vector<FontData>{Paragraph::bytes()}, {"DejaVu Sans", "DejaVu Sans"}, none) {
    using kivra::edit::model::Block;
    const kivra::color::Color ink{0.2F, 0.2F, 0.25F, 1};
    std::string text;
    auto& extras = spec.extras_mut();
    std::vector<span::Span> spans;
    for (int i = 0; i < 200; ++i) {
      const auto at = static_cast<std::uint32_t>(text.size());
      text += "Item with code and a link and a pill in it";
      if (i + 1 < 200) text += "\n";
      const Block blocks[] = {Block::bullet(0), Block::numbered(1), Block::quote(), Block::code(), Block::paragraph()};
      extras.blocks.push_back(blocks[i % 5]);
      span::Span code;
      code.start = at + 10;
      code.end = at + 14;
      code.background = ink;
      spans.push_back(code);
      span::Span link;
      link.start = at + 21;
      link.end = at + 25;
      link.underline = ink;
      spans.push_back(link);
      extras.highlights.push_back({at + 5, at + 9, std::nullopt, std::nullopt, ink});
      extras.strikes.push_back({at, at + 4});
      span::PillChip pill;
      pill.start = at + 34;
      pill.end = at + 38;
      extras.pills.push_back(pill);
    }
    spec.text = text;
    spec.font.size = 13;
    spec.spans = span::flatten_spans(spans);
    layout = system.layout_for_spec(spec, hash::WrapWidth::of(1200), 0, 2);
  }
};

void rich_note_frame(benchmark::State& state, bool decorations) {
  RichNote n;
  kivra::pixels::ImageAtlas images;
  std::vector<atlas::GlyphQuad> glyphs;
  std::vector<decorations::PaintedDeco> decos;
  std::vector<pill_chips::PillIcon> icons;
  std::vector<kivra::render::Instance> instances;
  std::vector<decorations::StrikeEntry> strikes;
  for (const auto& r : n.spec.extras->strikes) strikes.push_back({r.start, r.end, std::nullopt});
  kivra::runtime::paint_helpers::BlockPaint block;
  block.scale = 2;
  block.box_right = 1200;
  for (auto _ : state) {
    n.system.begin_frame_pinned(0);
    if (decorations) {
      decos.clear();
      icons.clear();
      instances.clear();
      pill_chips::pill_chips(*n.layout, n.spec.extras->pills, 0, 0, {}, decos, icons, 13, 2);
      n.system.decorations_with_rings(*n.layout, n.spec.spans, {}, 0, 0, decos, 2);
      n.system.highlight_decorations(*n.layout, n.spec.extras->highlights, 1U << 30, 0, 0, decos, 2);
      n.system.strike_decorations(*n.layout, n.spec.spans, strikes, {}, 0, 0, 2, decos);
      decorations::sort_for_paint(decos);
      kivra::runtime::paint_helpers::emit_block_decorations(instances, n.system, images, glyphs, n.spec, *n.layout, block);
      benchmark::DoNotOptimize(decos.data());
      benchmark::DoNotOptimize(instances.data());
    } else {
      glyphs.clear();
      n.system.set_glyph_inks({0, 0, 0, 1}, n.spec.spans);
      n.system.glyphs_in_band(*n.layout, 0, 0, false, glyphs, 1, -1e9F, 1e9F);
      benchmark::DoNotOptimize(glyphs.data());
    }
  }
  state.counters["records"] = static_cast<double>(decorations ? decos.size() + instances.size() : glyphs.size());
}
BENCHMARK_CAPTURE(rich_note_frame, decorations, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(rich_note_frame, glyphs, false)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
