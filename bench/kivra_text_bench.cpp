// A full paragraph layout (itemising, shaping, line breaking) of mixed Latin, Hebrew and emoji
// text, beside a bare HarfBuzz shaping of the same text with the same font, and the cost of a
// layout cache hit; and the elision of a long label, missing and hitting the elision cache,
// next to one full layout of it.
#include "kivra/text/engine/engine.hpp"
#include "kivra/runtime/layout/text_layout.hpp"
#include "kivra/text/text_system.hpp"

#include <benchmark/benchmark.h>
#include <hb.h>

#include <string>

namespace {

using namespace kivra::text;

constexpr const char* INTER = "/usr/share/fonts/opentype/inter/Inter-Regular.otf";
constexpr const char* HEBREW = "/usr/share/fonts/truetype/noto/NotoSansHebrew-Regular.ttf";
constexpr const char* EMOJI = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";

std::string mixed_text() {
  std::string text;
  const std::string piece = "Hello world \u05E9\u05DC\u05D5\u05DD \U0001F600 ";
  // About 2,000 characters: each piece is 20 code points.
  for (int i = 0; i < 100; ++i) text += piece;
  return text;
}

void full_layout(benchmark::State& state) {
  engine::FontCollection fonts;
  for (const char* path : {INTER, HEBREW, EMOJI}) fonts.register_blob(engine::map_file(path));
  const std::string text = mixed_text();
  for (auto _ : state) {
    engine::ParagraphBuilder builder(fonts, text, 2);
    builder.defaults().stack = {"Inter", "Noto Sans Hebrew", "Noto Color Emoji"};
    engine::Paragraph paragraph = builder.build();
    paragraph.begin_lines();
    while (paragraph.next_line(0, 800.0f)) {
    }
    benchmark::DoNotOptimize(paragraph.height());
  }
}
BENCHMARK(full_layout)->Unit(benchmark::kMicrosecond);

void bare_hb_shape(benchmark::State& state) {
  const auto blob_data = engine::map_file(INTER);
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(blob_data->bytes().data()),
                                   static_cast<unsigned>(blob_data->bytes().size()), HB_MEMORY_MODE_READONLY,
                                   nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, 0);
  hb_font_t* font = hb_font_create(face);
  hb_font_set_scale(font, 32 * 64, 32 * 64);
  hb_buffer_t* buffer = hb_buffer_create();
  const std::string text = mixed_text();
  for (auto _ : state) {
    hb_buffer_clear_contents(buffer);
    hb_buffer_add_utf8(buffer, text.data(), static_cast<int>(text.size()), 0, -1);
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(font, buffer, nullptr, 0);
    benchmark::DoNotOptimize(hb_buffer_get_length(buffer));
  }
  hb_buffer_destroy(buffer);
  hb_font_destroy(font);
  hb_face_destroy(face);
  hb_blob_destroy(blob);
}
BENCHMARK(bare_hb_shape)->Unit(benchmark::kMicrosecond);

void cache_hit(benchmark::State& state) {
  static const fonts::SystemFontIndex no_system_fonts;
  TextSystem system({}, {"Inter", "Inter"}, no_system_fonts);
  kivra::el::text_spec::TextFont font;
  const std::string text = "A label that is laid out every commit";
  system.layout_rich(text, {}, font, hash::WrapWidth::of(300), 2);
  for (auto _ : state) {
    benchmark::DoNotOptimize(system.layout_rich(text, {}, font, hash::WrapWidth::of(300), 2));
  }
}
BENCHMARK(cache_hit)->Unit(benchmark::kNanosecond);

// A 200-character label that truncates: one full layout of it (the anchor), an elision search
// that misses the elision cache, and one that hits it.
kivra::el::text_spec::TextSpec long_label() {
  kivra::el::text_spec::TextSpec spec;
  for (int i = 0; spec.text.size() < 200; ++i) spec.text += "label " + std::to_string(i) + " ";
  spec.text.resize(200);
  spec.truncate = true;
  spec.layout_flag = false;
  return spec;
}

void label_full_layout(benchmark::State& state) {
  static const fonts::SystemFontIndex no_system_fonts;
  TextSystem system({}, {"Inter", "Inter"}, no_system_fonts);
  const auto spec = long_label();
  for (auto _ : state) {
    benchmark::DoNotOptimize(system.layout_spans(std::nullopt, spec.text, {}, {}, {}, spec.font,
                                                 hash::WrapWidth::none(), 0, false, false, 2));
  }
}
BENCHMARK(label_full_layout)->Unit(benchmark::kMicrosecond);

void label_truncated(benchmark::State& state) {
  static const fonts::SystemFontIndex no_system_fonts;
  TextSystem system({}, {"Inter", "Inter"}, no_system_fonts);
  const auto spec = long_label();
  const bool hit = state.range(0) != 0;
  kivra::runtime::text_layout::ElisionScratch scratch;
  benchmark::DoNotOptimize(kivra::runtime::text_layout::truncated(system, spec, 2, 300, scratch));
  for (auto _ : state) {
    if (!hit) system.elision_cache.clear();
    benchmark::DoNotOptimize(kivra::runtime::text_layout::truncated(system, spec, 2, 300, scratch));
  }
  state.SetLabel(hit ? "hit" : "miss");
}
BENCHMARK(label_truncated)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
