// Rich text as paint draws it (list markers counting over a nested level, a quote bar, a code
// block, an inline code span, a highlight, a strike and a pill chip with an icon that wraps onto
// a second line) at pixel scale 2, drawn by the real renderer on lavapipe and held against its
// PNG under tests/kivra_render within 2/255 a channel. KIVRA_RENDER_WRITE_GOLDEN=1 writes it anew.

#include <gtest/gtest.h>

#include <map>

#include "base/file.hpp"
#include "kivra/render/golden_frame_test.hpp"
#include "kivra/render/gpu.hpp"
#include "kivra/render/gpu_or_skip_test.hpp"
#include "kivra/render/offscreen.hpp"
#include "kivra/render/renderer.hpp"
#include "kivra/testing/gpu_frame.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/text/icon.hpp"
#include "kivra/text/testing/font_files.hpp"
#include "kivra/text/text_system.hpp"

namespace kivra::runtime {
namespace {

using testing::Recording;
using Block = edit::model::Block;

constexpr std::uint32_t kRichWidth = 360;
constexpr std::uint32_t kRichHeight = 420;

text::FontData rich_font(const text::testing::FontFile& file) {
  static std::map<std::string, std::string> loaded;
  auto [at, fresh] = loaded.try_emplace(file.path);
  if (fresh) at->second = base::file::read_file(text::testing::need(file)).value_or("");
  return std::as_bytes(std::span(at->second));
}

// "one" to "three" are numbered, "nested" a level deeper, then a quote, a code block and a
// paragraph with inline code, a highlight, a strike and a pill that wraps.
constexpr std::string_view kRich =
    "one\ntwo\nnested\nthree\nquoted words\nlet x = 1;\n"
    "Run `make` then read the planning meeting notes today";

el::El rich_view(Recording&) {
  static const auto dot = std::make_shared<const text::icon::Icon>(
      text::icon::Icon{"dot", R"(<circle cx="8" cy="8" r="6"/>)", 16});
  el::El text = el::text(std::string(kRich)).key("rich").wrap().w(150).color({0.1F, 0.1F, 0.12F, 1});
  auto& spec = make_mut(text.text_part);
  spec.font.size = 12;
  auto& extras = spec.extras_mut();
  extras.blocks = {Block::numbered(0), Block::numbered(0), Block::numbered(1), Block::numbered(0),
                   Block::quote(),      Block::code(),      Block::paragraph()};
  const auto at = [](std::string_view piece) { return static_cast<std::uint32_t>(kRich.find(piece)); };
  text::span::Span code;
  code.start = at("`make`");
  code.end = code.start + 6;
  code.mono = true;
  code.background = color::Color{0.1F, 0.12F, 0.16F, 0.14F};
  code.pad = 1.5F;
  text::span::Span link;
  link.start = at("today");
  link.end = link.start + 5;
  link.underline = color::Color{0.05F, 0.35F, 0.9F, 1};
  spec.spans = text::span::flatten_spans({code, link});
  text::span::TextHighlight mark;
  mark.start = at("read");
  mark.end = mark.start + 4;
  mark.fill = color::Color{1.0F, 0.85F, 0.2F, 0.5F};
  extras.highlights = {mark};
  extras.strikes = {{at("quoted"), at("quoted") + 6}};
  text::span::PillChip pill;
  pill.start = at("planning");
  pill.end = at(" today");
  pill.icon = dot;
  pill.fill = color::Color{0.2F, 0.45F, 0.9F, 0.18F};
  extras.pills = {pill};
  return el::group().bg({1, 1, 1, 1}).padding(8).child(std::move(text));
}

TEST(RichTextOnGpu, MarkersDecorationsAndAWrappedChipMatchTheirGolden) {
  text::fonts::SystemFontIndex none;
  std::vector<text::FontData> fonts;
  for (const auto& file : {text::testing::DEJAVU_SANS, text::testing::DEJAVU_MONO}) fonts.push_back(rich_font(file));
  Config config;
  config.width = kRichWidth / 2.0F;
  config.height = kRichHeight / 2.0F;
  config.pixel_scale = 2;
  config.text = std::make_shared<text::TextSystem>(fonts, text::families::Pair{"DejaVu Sans", "DejaVu Sans Mono"}, none);
  Runtime<Recording> runtime(Recording{}, std::move(config), rich_view);
  testing::HarnessCore h(runtime);
  h.advance(0.0);
  RuntimeCore& r = runtime;
  std::size_t rects = 0;
  std::size_t icons = 0;
  for (const render::Instance& i : r.draw_list()) {
    rects += i.kind() == 0.0F && i.radii[0] > 0 ? 1 : 0;
    icons += i.kind() == 2.0F && i.uv[2] != 0 ? 1 : 0;
  }
  // Bullets draw as glyphs here (all numbered); the rounded boxes are the quote bar, the code
  // background, the code span, the highlight and two chip pieces, and the background.
  EXPECT_GE(rects, 6U) << h.arena_text();

  KIVRA_RENDER_GPU_OR_SKIP(gpu);
  render::expect_golden("rich_text.png", kRichWidth, kRichHeight, kivra::testing::draw_on_gpu(*gpu, r, kRichWidth, kRichHeight, "rich text"));
}

}  // namespace
}  // namespace kivra::runtime
