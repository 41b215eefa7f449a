// Kivra's own glyph rasteriser over every glyph of DejaVu Sans at 13 px with all switches on,
// beside FreeType loading and rendering the same glyphs (what ftbench's render test times); and a
// steady-state cached paint of a 2,000-glyph paragraph beside the uncached emission of it.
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

}  // namespace

BENCHMARK_MAIN();
