#include "kivra/text/trak.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "kivra/text/text_system.hpp"

namespace kivra::text::trak {
namespace {

struct Track {
  float value;
  std::vector<std::int16_t> per_size;
};

// A 'trak' table with horizontal data only: header, track records, size table, values.
std::vector<std::uint8_t> trak_table(const std::vector<Track>& tracks, const std::vector<float>& sizes) {
  std::vector<std::uint8_t> t;
  auto put16 = [&](std::uint32_t v) {
    t.push_back(static_cast<std::uint8_t>(v >> 8));
    t.push_back(static_cast<std::uint8_t>(v));
  };
  auto put32 = [&](std::uint32_t v) {
    put16(v >> 16);
    put16(v & 0xFFFF);
  };
  auto fixed = [](float f) { return static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(f * 65536.0F))); };
  put32(0x00010000);
  put16(0);
  put16(12);  // horizontal data
  put16(0);
  put16(0);
  const std::size_t records = 20;
  const std::size_t size_table = records + 8 * tracks.size();
  const std::size_t values = size_table + 4 * sizes.size();
  put16(static_cast<std::uint32_t>(tracks.size()));
  put16(static_cast<std::uint32_t>(sizes.size()));
  put32(static_cast<std::uint32_t>(size_table));
  for (std::size_t k = 0; k < tracks.size(); ++k) {
    put32(fixed(tracks[k].value));
    put16(0);
    put16(static_cast<std::uint32_t>(values + 2 * sizes.size() * k));
  }
  for (float s : sizes) put32(fixed(s));
  for (const Track& track : tracks) {
    for (std::int16_t v : track.per_size) put16(static_cast<std::uint16_t>(v));
  }
  return t;
}

TEST(Tracking, TheNormalTrackGivesTheValuesAndSizesOutsideTakeTheEnds) {
  const auto table = trak_table({{-1, {50, 30, 10}}, {0, {20, 0, -40}}, {1, {-10, -30, -80}}}, {9, 12, 24});
  const auto trak = parse(table, 1000);
  ASSERT_TRUE(trak);
  EXPECT_EQ(trak->entries, (std::vector<std::pair<float, float>>{{9, 20}, {12, 0}, {24, -40}}));
  struct At {
    float size, value;
  };
  for (const At& a : {At{4, 20}, At{9, 20}, At{10.5F, 10}, At{18, -20}, At{24, -40}, At{96, -40}}) {
    EXPECT_FLOAT_EQ(trak->value_at(a.size), a.value) << a.size;
  }
  // The shaper's tracking at 24 px is taken back and that of the 9-point reference size put in.
  EXPECT_FLOAT_EQ(trak->tracking(true, 24, 9), 24 * (20 + 40) / 1000.0F);
  EXPECT_FLOAT_EQ(trak->tracking(false, 24, 9), 24 * 40 / 1000.0F) << "'trak' 0 only takes it back";
  EXPECT_FLOAT_EQ(trak->tracking(true, 12, 12), 0);

  EXPECT_FALSE(parse(table, 0)) << "units per em must not be 0";
  EXPECT_FALSE(parse(std::span(table).first(30), 1000)) << "records past the end";
  EXPECT_FALSE(parse(trak_table({}, {9}), 1000)) << "no tracks";
}

TEST(Tracking, AFontNeedsStatBesideTrak) {
  const auto table = trak_table({{0, {20, 0}}}, {9, 12});
  std::map<std::uint32_t, std::vector<std::uint8_t>> with{{engine::tag("trak"), table}};
  auto reader = [&](std::uint32_t tag) -> std::optional<std::vector<std::uint8_t>> {
    const auto found = with.find(tag);
    if (found == with.end()) return std::nullopt;
    return found->second;
  };
  EXPECT_EQ(font_trak(reader, 1000), nullptr);
  with[engine::tag("STAT")] = {0};
  ASSERT_NE(font_trak(reader, 1000), nullptr);
  EXPECT_EQ(font_trak(reader, 1000)->entries.size(), 2U);
}

TEST(Tracking, StreamHeightLagTakesAShareOfTheLastLine) {
  TextSystem system({}, {"Inter", "Inter"});
  el::text_spec::TextFont font;
  font.size = 13;
  const auto one = system.layout_rich("streaming", {}, font, hash::WrapWidth::none(), 2);
  const float h = one->lines()[0].height;
  const float w = one->lines()[0].width;
  EXPECT_FLOAT_EQ(line_metrics::stream_height_lag(*one, 1e9F, 2), std::round(0.52F * h / 2 * 64) / 64);
  EXPECT_FLOAT_EQ(line_metrics::stream_height_lag(*one, 2 * w, 2), std::round(0.52F * h / 2 * 0.5F * 64) / 64);
  EXPECT_FLOAT_EQ(line_metrics::stream_height_lag(*one, w / 2, 2), 0) << "a full line lags nothing";
  const auto two = system.layout_rich("one\ntwo", {}, font, hash::WrapWidth::none(), 1);
  const float h2 = two->lines()[1].height;
  EXPECT_FLOAT_EQ(line_metrics::stream_height_lag(*two, 1e9F, 1), std::round(0.82F * h2 * 64) / 64);
}

}  // namespace
}  // namespace kivra::text::trak
