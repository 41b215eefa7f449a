#include "kivra/text/glyph_emit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "kivra/text/testing/font_files.hpp"

#include "kivra/text/text_system.hpp"

namespace kivra::text {
namespace {

TEST(GlyphEmit, PhasesFollowTheSizeAndThePaintOffsetInQuarterPixels) {
  struct Case {
    float x, y, size, ox, oy;
    glyph_emit::Phase want;
  };
  const Case cases[] = {
      {10.30F, 5.0F, 12.0F, 0, 0, {10, 5, 0, 0}},   // three phases at 12 px
      {10.40F, 5.0F, 12.0F, 0, 0, {10, 5, 20, 0}},
      {10.95F, 5.0F, 12.0F, 0, 0, {10, 5, 40, 0}},
      {10.95F, 5.0F, 40.0F, 0, 0, {10, 5, 0, 0}},   // one phase from 33.34 px
      {10.30F, 5.0F, 12.0F, 0.1F, 0.4F, {10, 5, 0, 2}},
      {-0.5F, -0.5F, 12.0F, 0, 0, {-1, -1, 20, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(glyph_emit::phase(c.x, c.y, c.size, c.ox, c.oy), c.want) << c.x << " at " << c.size;
  }
  EXPECT_EQ(glyph_emit::subpixel_steps(16.67F), 2U);
  EXPECT_EQ(glyph_emit::subpixel_steps(8.0F), 5U);
}

TEST(GlyphEmit, InkLevelsComeFromLumaAndSpansWithoutColourRepeatTheDefault) {
  struct Case {
    color::Color c;
    std::uint8_t level;
  };
  for (const Case& c : {Case{{1, 1, 1, 1}, 4}, Case{{0, 0, 0, 1}, 0}, Case{{0.5F, 0.5F, 0.5F, 1}, 2},
                        Case{{0, 1, 0, 1}, 3}, Case{{0, 0, 1, 1}, 0}}) {
    EXPECT_EQ(glyph_emit::ink_level(c.c), c.level) << c.c.g;
  }
  TextSystem system({}, {"Inter", "Inter"});
  system.set_glyph_inks({1, 1, 1, 1}, {});
  EXPECT_EQ(std::vector(system.inks().begin(), system.inks().end()), (std::vector<std::uint8_t>{4}));
  span::Span dark;
  dark.end = 2;
  dark.color = color::Color{0, 0, 0, 1};
  span::Span plain;
  plain.start = 2;
  plain.end = 4;
  const span::Span spans[] = {dark, plain};
  system.set_glyph_inks({1, 1, 1, 1}, spans);
  EXPECT_EQ(std::vector(system.inks().begin(), system.inks().end()), (std::vector<std::uint8_t>{4, 0, 4}));
}

// A laid-out word becomes one quad per inked glyph, on whole pixels, with coverage in the atlas;
// a second emission rasterises nothing again, and a band above the text emits nothing.
TEST(GlyphEmit, ALayoutBecomesAtlasQuadsOnceRasterised) {
  TextSystem system({}, {"Inter", "Inter"});
  el::text_spec::TextFont font;
  font.size = 16;
  const auto layout = system.layout_rich("Ti Ti", {}, font, hash::WrapWidth::none(), 2);
  system.set_glyph_inks({1, 1, 1, 1}, {});
  std::vector<atlas::GlyphQuad> quads;
  system.glyphs_for_layout_scaled(*layout, 10, 20, false, quads, 1);
  ASSERT_EQ(quads.size(), 4U) << "the space has no ink";
  const auto inserts = system.glyph_atlas().inserts();
  EXPECT_EQ(inserts, 2U) << "T and i, each once: the second word lands on the same phases";
  const auto& page = system.glyph_atlas().resources().glyph_pages[0];
  for (const auto& q : quads) {
    EXPECT_EQ(q.x, std::floor(q.x));
    EXPECT_GT(q.w, 0);
    EXPECT_GT(q.y, 20) << "below the origin, around the baseline";
    std::uint32_t inked = 0;
    for (std::uint32_t row = 0; row < q.h; ++row) {
      for (std::uint32_t col = 0; col < q.w; ++col) {
        inked += page.pixels[(static_cast<std::size_t>(q.v) + row) * atlas::kPageSize + static_cast<std::size_t>(q.u) + col] > 128;
      }
    }
    EXPECT_GT(inked, 0U);
  }
  quads.clear();
  system.glyphs_for_layout_scaled(*layout, 10, 20, false, quads, 1);
  EXPECT_EQ(quads.size(), 4U);
  EXPECT_EQ(system.glyph_atlas().inserts(), inserts);
  quads.clear();
  system.glyphs_in_band(*layout, 10, 20, false, quads, 1, -100, -50);
  EXPECT_TRUE(quads.empty());
}

std::vector<std::byte> file_bytes(const testing::FontFile& file) {
  std::ifstream in(testing::need(file), std::ios::binary);
  const std::vector<char> chars{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::byte> out(chars.size());
  std::transform(chars.begin(), chars.end(), out.begin(), [](char c) { return static_cast<std::byte>(c); });
  return out;
}

// DejaVu Sans alone, registered by path; its bytes outlive every text system made over them.
struct DejaVu {
  static const std::vector<std::byte>& bytes() {
    static const std::vector<std::byte> kept = file_bytes(testing::DEJAVU_SANS);
    return kept;
  }
  fonts::SystemFontIndex none;
  std::vector<FontData> fonts{FontData(bytes())};
  TextSystem system{fonts, {"DejaVu Sans", "DejaVu Sans"}, none};
  SharedLayout lay(std::string_view text, float size = 13) {
    el::text_spec::TextFont font;
    font.size = size;
    return system.layout_rich(text, {}, font, hash::WrapWidth::none(), 1);
  }
};

bool same(const atlas::GlyphQuad& a, const atlas::GlyphQuad& b) {
  return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h && a.u == b.u && a.v == b.v &&
         a.text_offset == b.text_offset && a.image == b.image && a.brush == b.brush;
}

// With offsets, a ligature glyph carries the first grapheme it covers; without, every offset is 0.
TEST(GlyphEmit, TextOffsetsNameTheGraphemeAtEachGlyphsPen) {
  DejaVu d;
  const auto layout = d.lay("a fi");
  ASSERT_EQ(layout->lines()[0].runs[0].glyphs.size(), 3U) << "DejaVu Sans joins f and i";
  std::vector<atlas::GlyphQuad> with;
  std::vector<atlas::GlyphQuad> without;
  d.system.glyphs_for_layout(*layout, 0, 20, true, with);
  d.system.glyphs_for_layout(*layout, 0, 20, false, without);
  ASSERT_EQ(with.size(), 2U);
  EXPECT_EQ(with[0].text_offset, 0U);
  EXPECT_EQ(with[1].text_offset, 2U);
  for (const auto& q : without) EXPECT_EQ(q.text_offset, 0U);
}

// The key carries the coordinates' hash and the slant: a run of other coordinates or a synthetic
// italic is a mask of its own, and a space is remembered as having no ink.
TEST(GlyphEmit, KeysTellCoordinatesAndSlantApartAndSpacesStayEmpty) {
  const std::int16_t coords[] = {1, -1};
  EXPECT_EQ(glyph_emit::coords_hash(coords), 31U + 65535U);
  EXPECT_EQ(glyph_emit::coords_hash({}), 0U);

  DejaVu d;
  const auto layout = d.lay("x ");
  const engine::Run& run = layout->lines()[0].runs[0];
  glyph_emit::RunFont font{run.face, run.face->blob->id(), run.face->index, 0, 13, 0, 0, 0};
  std::vector<atlas::GlyphQuad> out;
  glyph_emit::EmitResult result;
  d.system.emit_glyph(result, font, {}, run.glyphs[0].id, 10, 20, 0, 1, out);
  EXPECT_EQ(result.kind, glyph_emit::EmitResult::Kind::Placed);
  font.coords_hash = glyph_emit::coords_hash(coords);
  d.system.emit_glyph(result, font, coords, run.glyphs[0].id, 10, 20, 0, 1, out);
  EXPECT_EQ(d.system.glyph_atlas().inserts(), 2U);
  font.coords_hash = 0;
  font.oblique = 12;
  d.system.emit_glyph(result, font, {}, run.glyphs[0].id, 10, 20, 0, 1, out);
  EXPECT_EQ(d.system.glyph_atlas().inserts(), 3U);
  EXPECT_GT(out[2].w, out[0].w) << "the slanted x is wider";

  font.oblique = 0;
  for (int i = 0; i < 2; ++i) {
    d.system.emit_glyph(result, font, {}, run.glyphs[1].id, 10, 20, 0, 1, out);
    EXPECT_EQ(result.kind, glyph_emit::EmitResult::Kind::Empty);
  }
  EXPECT_EQ(out.size(), 3U);
  EXPECT_EQ(d.system.glyph_atlas().inserts(), 3U);

  // Italic asked of Inter, which is built in upright only, is slanted by the rasteriser.
  TextSystem inter({}, {"Inter", "Inter"}, d.none);
  el::text_spec::TextFont italic;
  italic.italic = true;
  EXPECT_EQ(inter.layout_rich("x", {}, italic, hash::WrapWidth::none(), 1)->lines()[0].runs[0].oblique, 12);
}

// Noto Color Emoji alone; its bytes outlive every text system made over them.
struct Emoji {
  static const std::vector<std::byte>& bytes() {
    static const std::vector<std::byte> kept = file_bytes(testing::NOTO_EMOJI);
    return kept;
  }
  fonts::SystemFontIndex none;
  std::vector<FontData> fonts{FontData(bytes())};
  TextSystem system{fonts, {"Noto Color Emoji", "Noto Color Emoji"}, none};
};

TEST(GlyphEmit, AnEmojiIsOneColourImageOnWholePixelsRenderedOnce) {
  Emoji e;
  el::text_spec::TextFont font;
  font.size = 32;
  const auto layout = e.system.layout_rich("\U0001F600", {}, font, hash::WrapWidth::none(), 1);
  std::vector<atlas::GlyphQuad> quads;
  for (int frame = 0; frame < 10; ++frame) {
    e.system.begin_frame_pinned(0);
    quads.clear();
    e.system.glyphs_in_band_cached(layout, 10.3F, 20.6F, false, quads, 1, -1e9F, 1e9F);
    ASSERT_EQ(quads.size(), 1U);
  }
  const atlas::GlyphQuad& q = quads[0];
  EXPECT_EQ(q.image, 1U);
  EXPECT_EQ(q.x, std::floor(q.x));
  EXPECT_EQ(q.y, std::floor(q.y));
  EXPECT_NEAR(q.w, 32, 8) << "scaled from its bitmap strike to the size";
  EXPECT_EQ(e.system.color_image_count(), 1U) << "rendered from the font once";
  EXPECT_EQ(e.system.glyph_atlas().inserts(), 0U) << "no coverage mask";
  const auto held = e.system.color_image(1);
  ASSERT_TRUE(held);
  const pixels::Frame image = held->frame();
  ASSERT_TRUE(image.rgba);
  EXPECT_EQ(image.rgba->size(), std::size_t{image.width} * image.height * 4);
  std::set<std::uint32_t> colours;
  bool yellow = false;
  for (std::size_t i = 0; i + 3 < image.rgba->size(); i += 4) {
    const auto* p = &(*image.rgba)[i];
    if (p[3] < 250) continue;
    colours.insert(std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2]);
    yellow = yellow || (p[0] > 200 && p[1] > 150 && p[2] < 100);
  }
  EXPECT_GE(colours.size(), 3U);
  EXPECT_TRUE(yellow) << "the face is yellow";
}

TEST(GlyphEmit, ColourImagesStayWithinSixteenMebibytesAndGoUnusedBeyond) {
  Emoji e;
  el::text_spec::TextFont font;
  font.size = 32;
  const auto layout = e.system.layout_rich("\U0001F600", {}, font, hash::WrapWidth::none(), 1);
  const engine::Run& run = layout->lines()[0].runs[0];
  glyph_emit::RunFont rf{run.face, run.face->blob->id(), run.face->index, 0, 0, 0, 0, 0};
  std::vector<atlas::GlyphQuad> out;
  glyph_emit::EmitResult result;
  // Seven images of about 2 MB each stay under 16 MiB: all stay though unused.
  for (float size : {600.0F, 601.0F, 602.0F, 603.0F, 604.0F, 605.0F, 606.0F}) {
    rf.font_size = size;
    e.system.emit_glyph(result, rf, {}, run.glyphs[0].id, 0, 0, 0, 1, out);
    EXPECT_EQ(result.kind, glyph_emit::EmitResult::Kind::Uncached);
  }
  ASSERT_EQ(e.system.color_image_count(), 7U);
  ASSERT_LE(e.system.color_bytes(), 16777216U);
  ASSERT_GT(e.system.color_bytes(), 12000000U);
  e.system.begin_frame_pinned(0);
  e.system.begin_frame_pinned(0);
  EXPECT_EQ(e.system.color_image_count(), 7U);
  // One more takes the total past the limit: at the next frame start only it stays.
  rf.font_size = 1010;
  e.system.emit_glyph(result, rf, {}, run.glyphs[0].id, 0, 0, 0, 1, out);
  e.system.begin_frame_pinned(0);
  EXPECT_EQ(e.system.color_image_count(), 1U);
  EXPECT_EQ(e.system.color_bytes(), std::uint64_t{e.system.color_image(1)->size().first} * e.system.color_image(1)->size().second * 4);
  out.clear();
  e.system.emit_glyph(result, rf, {}, run.glyphs[0].id, 0, 0, 0, 1, out);
  ASSERT_EQ(out.size(), 1U);
  EXPECT_EQ(out[0].image, 1U) << "renumbered";
  EXPECT_EQ(e.system.color_image_count(), 1U);
}

TEST(GlyphCache, ACachedPaintEqualsTheUncachedOneAndRasterisesNothingAgain) {
  DejaVu d;
  const auto layout = d.lay("Cached glyphs, twice");
  std::vector<atlas::GlyphQuad> plain;
  d.system.glyphs_in_band(*layout, 3.3F, 20, true, plain, 1, -1e9F, 1e9F);
  const auto inserts = d.system.glyph_atlas().inserts();
  for (int frame = 0; frame < 3; ++frame) {
    d.system.begin_frame_pinned(0);
    std::vector<atlas::GlyphQuad> cached;
    d.system.glyphs_in_band_cached(layout, 3.3F, 20, true, cached, 1, -1e9F, 1e9F);
    ASSERT_EQ(cached.size(), plain.size());
    for (std::size_t i = 0; i < plain.size(); ++i) EXPECT_TRUE(same(cached[i], plain[i])) << i;
  }
  EXPECT_EQ(d.system.glyph_atlas().inserts(), inserts);
  EXPECT_EQ(d.system.glyph_cache().entries.size(), 1U);
  // A scroll by a fraction of a pixel moves the phases: the records follow it, and back again.
  for (float x : {3.8F, 3.3F, 13.3F}) {
    std::vector<atlas::GlyphQuad> moved;
    std::vector<atlas::GlyphQuad> moved_plain;
    d.system.glyphs_in_band_cached(layout, x, 20.5F, true, moved, 1, -1e9F, 1e9F);
    d.system.glyphs_in_band(*layout, x, 20.5F, true, moved_plain, 1, -1e9F, 1e9F);
    ASSERT_EQ(moved.size(), moved_plain.size());
    for (std::size_t i = 0; i < moved.size(); ++i) EXPECT_TRUE(same(moved[i], moved_plain[i])) << x << " " << i;
  }
  EXPECT_GT(d.system.glyph_cache().total_bytes, 528U);

  // A second scale in the same frame is emitted uncached and leaves the first entry as it was.
  std::vector<atlas::GlyphQuad> twice;
  d.system.glyphs_in_band_cached(layout, 3.3F, 20, true, twice, 2, -1e9F, 1e9F);
  std::vector<atlas::GlyphQuad> twice_plain;
  d.system.glyphs_in_band(*layout, 3.3F, 20, true, twice_plain, 2, -1e9F, 1e9F);
  ASSERT_EQ(twice.size(), twice_plain.size());
  for (std::size_t i = 0; i < twice.size(); ++i) EXPECT_TRUE(same(twice[i], twice_plain[i])) << i;
  EXPECT_EQ(d.system.glyph_cache().entries.begin()->second.scale, 1.0F);

  // Another colour is another entry.
  d.system.set_glyph_inks({1, 1, 1, 1}, {});
  std::vector<atlas::GlyphQuad> white;
  d.system.glyphs_in_band_cached(layout, 3.3F, 20, true, white, 1, -1e9F, 1e9F);
  EXPECT_EQ(d.system.glyph_cache().entries.size(), 2U);

  // When the atlas clears the page, the entry looks every glyph up again and rasterises it anew.
  d.system.begin_frame_pinned(0);
  d.system.begin_frame_pinned(0);
  const std::vector<std::uint8_t> big(std::size_t{2046} * 2046, 1);
  ASSERT_TRUE(d.system.glyph_atlas().insert(2046, 2046, big, 0, 0));
  ASSERT_EQ(d.system.glyph_atlas().clears(), 1U);
  const auto before = d.system.glyph_atlas().inserts();
  std::vector<atlas::GlyphQuad> again;
  d.system.glyphs_in_band_cached(layout, 3.3F, 20, true, again, 1, -1e9F, 1e9F);
  EXPECT_EQ(again.size(), white.size());
  EXPECT_GT(d.system.glyph_atlas().inserts(), before);
  for (const auto& q : again) EXPECT_GE(q.v, static_cast<float>(atlas::kPageSize)) << "on the new page";

  // A dead layout's entry goes at the next frame start.
  const std::size_t entries = d.system.glyph_cache().entries.size();
  std::vector<atlas::GlyphQuad> gone;
  {
    const auto short_lived = d.lay("gone soon");
    d.system.glyphs_in_band_cached(short_lived, 0, 20, false, gone, 1, -1e9F, 1e9F);
    d.system.clear_caches();
  }
  EXPECT_EQ(d.system.glyph_cache().entries.size(), entries + 1);
  d.system.begin_frame_pinned(0);
  EXPECT_EQ(d.system.glyph_cache().entries.size(), entries);
}

TEST(GlyphCache, OverFourThousandEntriesTheLeastRecentlyUsedGoDownTo3072) {
  DejaVu d;
  std::vector<SharedLayout> kept;
  std::vector<atlas::GlyphQuad> out;
  for (int i = 0; i < 4097; ++i) {
    kept.push_back(d.lay(std::to_string(i)));
    d.system.begin_frame_pinned(0);
    out.clear();
    d.system.glyphs_in_band_cached(kept.back(), 0, 20, false, out, 1, -1e9F, 1e9F);
  }
  ASSERT_EQ(d.system.glyph_cache().entries.size(), 4097U);
  d.system.begin_frame_pinned(0);
  const auto& entries = d.system.glyph_cache().entries;
  ASSERT_EQ(entries.size(), 3072U);
  std::uint64_t oldest = ~std::uint64_t{0};
  for (const auto& [key, entry] : entries) oldest = std::min(oldest, entry.last_frame);
  EXPECT_EQ(oldest, 4097U - 3072U + 1U) << "the most recently used stay";
}

}  // namespace
}  // namespace kivra::text
