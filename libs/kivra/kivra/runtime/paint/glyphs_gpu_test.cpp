// Text of every kind the glyph road draws (hinted Latin, a tab in monospace, a colour emoji, a
// Hebrew word and an icon) painted by a window's text system and drawn by the real renderer on
// lavapipe, against its PNG under tests/kivra_render within 2/255 a channel.
// KIVRA_RENDER_WRITE_GOLDEN=1 writes the file anew.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string_view>

#include "base/file.hpp"
#include "kivra/render/golden_frame_test.hpp"
#include "kivra/render/gpu.hpp"
#include "kivra/render/gpu_or_skip_test.hpp"
#include "kivra/render/offscreen.hpp"
#include "kivra/render/renderer.hpp"
#include "kivra/testing/gpu_frame.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/text/testing/font_files.hpp"
#include "kivra/text/text_system.hpp"
#include "support/tree_paths.hpp"

namespace kivra::runtime {
namespace {

using testing::Recording;

constexpr std::uint32_t kRowWidth = 320;
constexpr std::uint32_t kRowHeight = 60;

text::FontData row_font(const text::testing::FontFile& file) {
  static std::map<std::string, std::string> loaded;
  auto [at, fresh] = loaded.try_emplace(file.path);
  if (fresh) at->second = base::file::read_file(text::testing::need(file)).value_or("");
  return std::as_bytes(std::span(at->second));
}

el::text_spec::TextFont row_font_of(tok::Family family, float size) {
  el::text_spec::TextFont f;
  f.family = std::move(family);
  f.size = size;
  return f;
}

el::El glyph_row(Recording&) {
  static const auto chevron = std::make_shared<const text::icon::Icon>(text::icon::Icon{
      "chevron",
      R"(<path d="M6 4l4 4-4 4" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round"/>)",
      16});
  const color::Color ink{0.1F, 0.1F, 0.1F, 1};
  return el::group().bg({1, 1, 1, 1}).child(
      el::group()
          .key("row")
          .row()
          .gap(12)
          .padding(8)
          .child(el::text("Aa").key("latin").font(row_font_of({}, 13)).color(ink))
          .child(el::text("a\tb").key("tab").font(row_font_of({tok::Family::Kind::Mono, {}}, 13)).color(ink))
          .child(el::text("\U0001F600").key("emoji").font(row_font_of(tok::Family::named("Noto Color Emoji"), 32)))
          .child(el::text("\u05E9\u05DC\u05D5\u05DD").key("hebrew").font(row_font_of(tok::Family::named("Noto Sans Hebrew"), 13)).color(ink))
          .child(el::icon(16, chevron).key("icon").color(ink)));
}

TEST(GlyphsOnGpu, EveryKindOfGlyphMatchesItsGoldenAndTheEmojiKeepsItsColours) {
  text::fonts::SystemFontIndex none;
  std::vector<text::FontData> fonts;
  for (const auto& file : {text::testing::DEJAVU_SANS, text::testing::DEJAVU_MONO, text::testing::NOTO_EMOJI,
                           text::testing::NOTO_HEBREW}) {
    fonts.push_back(row_font(file));
  }
  Config config;
  config.width = kRowWidth;
  config.height = kRowHeight;
  config.text = std::make_shared<text::TextSystem>(fonts, text::families::Pair{"DejaVu Sans", "DejaVu Sans Mono"}, none);
  Runtime<Recording> runtime(Recording{}, std::move(config), glyph_row);
  testing::HarnessCore h(runtime);
  h.advance(0.0);
  RuntimeCore& r = runtime;
  const auto emoji = r.find_path("row/emoji");
  ASSERT_TRUE(emoji) << h.arena_text();
  const types::Rect emoji_box = r.arena().nodes[*emoji].box;
  ASSERT_GT(emoji_box.width(), 20.0F);
  std::size_t images = 0;
  for (const render::Instance& i : r.draw_list()) images += i.kind() == 7.0F;
  EXPECT_EQ(images, 1U) << "the emoji is drawn from the image atlas";

  KIVRA_RENDER_GPU_OR_SKIP(gpu);
  const auto rgba = kivra::testing::draw_on_gpu(*gpu, r, kRowWidth, kRowHeight, "glyph row");

  render::expect_golden("glyph_row.png", kRowWidth, kRowHeight, rgba);

  // Hues of the saturated pixels in the emoji's box, in 20-degree steps.
  std::set<int> hues;
  for (auto y = static_cast<std::uint32_t>(emoji_box.y0); y < static_cast<std::uint32_t>(emoji_box.y1) && y < kRowHeight; ++y) {
    for (auto x = static_cast<std::uint32_t>(emoji_box.x0); x < static_cast<std::uint32_t>(emoji_box.x1) && x < kRowWidth; ++x) {
      const auto* p = &rgba[(std::size_t{y} * kRowWidth + x) * 4];
      const int hi = std::max({p[0], p[1], p[2]}), lo = std::min({p[0], p[1], p[2]});
      if (hi - lo < 40) continue;
      float hue = 0;
      if (hi == p[0]) hue = 60.0F * static_cast<float>(p[1] - p[2]) / static_cast<float>(hi - lo);
      else if (hi == p[1]) hue = 120.0F + 60.0F * static_cast<float>(p[2] - p[0]) / static_cast<float>(hi - lo);
      else hue = 240.0F + 60.0F * static_cast<float>(p[0] - p[1]) / static_cast<float>(hi - lo);
      hues.insert(static_cast<int>(std::floor((hue < 0 ? hue + 360 : hue) / 20.0F)));
    }
  }
  EXPECT_GE(hues.size(), 3U) << "the emoji keeps its colours";
}

}  // namespace
}  // namespace kivra::runtime
