#include "capture_core/final_frame_hold/sample_tables.hpp"

#include <gtest/gtest.h>

#include "capture_core/final_frame_hold/hold_test_support.hpp"

namespace capture_core::final_frame_hold {
namespace {

using namespace testing;

Bytes time_table(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> entries) {
  Bytes out = concat({Bytes(4, 0), be(entries.size(), 4)});
  for (const auto& [count, value] : entries) out = concat({out, be(count, 4), be(value, 4)});
  return out;
}

TEST(Mp4SampleTables, ChunksGrowPastFourGigabytesAsCo64) {
  Mp4Box stbl{fourcc("stbl"), false, std::vector<Mp4Box>{}};
  stbl.children()->push_back({fourcc("stco"), false, concat({Bytes(4, 0), be(2, 4), be(100, 4), be(0xFFFFFFF0, 4)})});
  stbl.children()->push_back({fourcc("stsc"), false, concat({Bytes(4, 0), be(1, 4), be(1, 4), be(30, 4), be(1, 4)})});
  ASSERT_TRUE(append_chunk(stbl, 1ULL << 32).has_value());
  const Mp4Box& table = stbl.children()->at(0);
  EXPECT_EQ(table.fourcc, fourcc("co64"));
  const auto offsets = read_chunk_offsets(stbl);
  ASSERT_TRUE(offsets.has_value()) << offsets.error().message();
  EXPECT_EQ(*offsets, (std::vector<std::uint64_t>{100, 0xFFFFFFF0, 1ULL << 32}));
  // The new chunk holds one sample: `stsc` says so from chunk 3 on.
  EXPECT_EQ(*stbl.children()->at(1).payload(),
            concat({Bytes(4, 0), be(2, 4), be(1, 4), be(30, 4), be(1, 4), be(3, 4), be(1, 4), be(1, 4)}));
}

TEST(Mp4SampleTables, TimeEntriesAndTheLastSample) {
  Bytes stts = time_table({{10, 512}});
  ASSERT_TRUE(extend_last_sample(stts, 1000).has_value());
  EXPECT_EQ(stts, time_table({{9, 512}, {1, 1512}}));
  Bytes single = time_table({{1, 512}});
  ASSERT_TRUE(extend_last_sample(single, 1000).has_value());
  EXPECT_EQ(single, time_table({{1, 1512}}));
  EXPECT_EQ(extend_last_sample(single, 0xFFFFFFFF).error().kind(), HoldErrorKind::DurationOverflow);

  Bytes ctts = time_table({{3, 512}});
  ASSERT_TRUE(append_time_entry(ctts, 512).has_value());
  EXPECT_EQ(ctts, time_table({{4, 512}}));
  ASSERT_TRUE(append_time_entry(ctts, 7).has_value());
  EXPECT_EQ(ctts, time_table({{4, 512}, {1, 7}}));

  Bytes constant = concat({Bytes(4, 0), be(100, 4), be(5, 4)});
  ASSERT_TRUE(append_sample_size(constant, 100).has_value());
  EXPECT_EQ(get_u32(constant, 8), 6u);
  EXPECT_EQ(append_sample_size(constant, 99).error().message(), "unsupported MP4 layout: constant sample size");
}

TEST(Mp4SampleTables, PresentationOrderAndSyncSamples) {
  EXPECT_EQ(final_presented_sample(std::vector<std::int64_t>{0, 2, 1, 2}).error().message(),
            "malformed MP4 container: two frames share a presentation time");
  EXPECT_EQ(*final_presented_sample(std::vector<std::int64_t>{0, 3, 1, 2}), 1u);

  const auto times = sample_times(time_table({{4, 10}}), time_table({{1, 10}, {1, 30}, {2, 0}}), 4);
  ASSERT_TRUE(times.has_value()) << times.error().message();
  EXPECT_EQ(times->presentation_times, (std::vector<std::int64_t>{10, 40, 20, 30}));
  EXPECT_EQ(times->total_decode_duration, 40u);
  EXPECT_EQ(sample_times(time_table({{4, 10}}), time_table({{3, 0}}), 4).error().message(),
            "malformed MP4 container: ctts sample count");

  EXPECT_EQ(*last_sync_sample(concat({Bytes(4, 0), be(2, 4), be(1, 4), be(31, 4)}), 40), 30u);
  EXPECT_EQ(last_sync_sample(std::nullopt, 40).error().message(), "unsupported MP4 layout: every sample is a sync sample");

  const auto offsets = sample_offsets(concat({Bytes(4, 0), be(2, 4), be(1, 4), be(2, 4), be(1, 4), be(2, 4), be(1, 4), be(1, 4)}),
                                      std::vector<std::uint64_t>{1000, 5000}, std::vector<std::uint32_t>{10, 20, 30});
  EXPECT_EQ(*offsets, (std::vector<std::uint64_t>{1000, 1010, 5000}));
}

// An `stsd` with one `avc1` entry whose `avcC` holds one SPS and `pps_count` one-byte PPS.
Bytes avc_stsd(int length_size_minus_one, int pps_count) {
  Bytes avcc = {1, 66, 0, 30, static_cast<std::uint8_t>(0xFC | length_size_minus_one), 0xE1, 0, 2, 0x67, 0x42,
                static_cast<std::uint8_t>(pps_count)};
  for (int i = 0; i < pps_count; ++i) avcc = concat({avcc, be(1, 2), Bytes{0x68}});
  const Bytes entry = box("avc1", concat({Bytes(78, 0), box("avcC", avcc)}));
  return concat({Bytes(4, 0), be(1, 4), entry});
}

TEST(Mp4SampleTables, TheAvcConfigurationTakesOneMorePictureParameterSet) {
  for (const auto& [minus_one, size] : {std::pair{0, 1}, {1, 2}, {3, 4}}) {
    const auto located = locate_avc_config(avc_stsd(minus_one, 1));
    ASSERT_TRUE(located.has_value()) << located.error().message();
    EXPECT_EQ(parse_avc_config(located->payload)->nal_length_size, size);
  }
  EXPECT_EQ(parse_avc_config(locate_avc_config(avc_stsd(2, 1))->payload).error().message(),
            "malformed MP4 container: avcC NAL length size");

  const Bytes stsd = avc_stsd(3, 1);
  const auto located = locate_avc_config(stsd);
  auto config = *parse_avc_config(located->payload);
  config.box_offset = located->box_offset;
  config.box_end = located->box_end;
  const auto grown = append_pps_to_stsd(config, stsd, Bytes{0x68, 0xCE, 0x3C, 0x80});
  ASSERT_TRUE(grown.has_value()) << grown.error().message();
  const auto again = parse_avc_config(locate_avc_config(*grown)->payload);
  ASSERT_TRUE(again.has_value()) << again.error().message();
  ASSERT_EQ(again->pps.size(), 2u);
  EXPECT_EQ(again->pps[1], (Bytes{0x68, 0xCE, 0x3C, 0x80}));

  const Bytes full = avc_stsd(3, 255);
  const auto at_limit = locate_avc_config(full);
  EXPECT_EQ(append_pps_to_stsd(*parse_avc_config(at_limit->payload), full, Bytes{0x68}).error().message(),
            "unsupported MP4 layout: too many picture parameter sets");
}

}  // namespace
}  // namespace capture_core::final_frame_hold
