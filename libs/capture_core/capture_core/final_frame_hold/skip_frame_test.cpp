#include "capture_core/final_frame_hold/skip_frame.hpp"

#include <fcntl.h>

#include <gtest/gtest.h>

#include "base/file.hpp"
#include "capture_core/final_frame_hold/hold_test_support.hpp"
#include "support/temp_dir.hpp"

namespace capture_core::final_frame_hold {
namespace {

using namespace testing;

// An IDR slice of the baseline SPS of the tests (frame_num 4 bits, order count lsb 6 bits).
Bytes idr_slice(std::uint32_t lsb) {
  h264::BitWriter w;
  w.write_ue(0);
  w.write_ue(7);  // I
  w.write_ue(0);
  w.write_bits(0, 4);
  w.write_ue(0);  // idr_pic_id
  w.write_bits(lsb, 6);
  w.write_bit(false);  // no_output_of_prior_pics_flag
  w.write_bit(false);  // long_term_reference_flag
  w.write_stop_bit();
  return h264::nal_unit(3, 5, w.bytes());
}

Bytes length_prefixed(const Bytes& nal) { return concat({be(nal.size(), 4), nal}); }

TEST(SkipFrameSamples, EachSampleGivesItsFirstSliceOrSaysWhyNot) {
  const std::vector<h264::Sps> sps{*h264::parse_sps(sps_nal(SpsFields{}))};
  const std::vector<h264::Pps> pps{*h264::parse_pps(pps_nal(PpsFields{}))};
  const Bytes sei = {0x06, 0x05, 0x01};
  struct Row {
    const char* name;
    Bytes sample;
    const char* error;
  };
  const Row rows[] = {
      {"a slice after an SEI unit and an empty one", concat({length_prefixed(sei), be(0, 4), length_prefixed(idr_slice(6))}), nullptr},
      {"a slice followed by garbage", concat({length_prefixed(idr_slice(6)), Bytes{0xFF, 0xFF, 0xFF}}), nullptr},
      {"only an SEI unit and an empty one", concat({length_prefixed(sei), be(0, 4)}), "malformed MP4 container: sample has no slice"},
      {"an empty sample", Bytes{}, "malformed MP4 container: sample has no slice"},
      {"a length field cut off", concat({length_prefixed(sei), Bytes{0, 0}}), "malformed MP4 container: truncated NAL unit length"},
      {"a unit longer than the sample", concat({be(10, 4), sei}), "malformed MP4 container: truncated NAL unit"},
  };
  support::TempDir dir;
  Bytes file;
  std::vector<std::uint32_t> sizes;
  std::vector<std::uint64_t> offsets;
  for (const Row& row : rows) {
    offsets.push_back(file.size());
    sizes.push_back(static_cast<std::uint32_t>(row.sample.size()));
    file = concat({file, row.sample});
  }
  // One sample that the file does not hold.
  offsets.push_back(file.size());
  sizes.push_back(16);
  support::write_file(dir / "samples", std::string(file.begin(), file.end()));
  const auto fd = base::file::open(dir / "samples", O_RDONLY);
  ASSERT_TRUE(fd.has_value());

  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    const auto headers = skip_frame::read_slice_headers(fd->get(), sizes, offsets, 4, sps, pps, i, i + 1);
    if (rows[i].error != nullptr) {
      ASSERT_FALSE(headers.has_value());
      EXPECT_EQ(headers.error().message(), rows[i].error);
      continue;
    }
    ASSERT_TRUE(headers.has_value()) << headers.error().message();
    ASSERT_EQ(headers->size(), 1u);
    EXPECT_TRUE(headers->front().idr);
    EXPECT_EQ(headers->front().pic_order_cnt_lsb, 6u);
    EXPECT_TRUE(std::holds_alternative<h264::Idr>(headers->front().marking));
  }
  const auto past_the_end = skip_frame::read_slice_headers(fd->get(), sizes, offsets, 4, sps, pps, 0, sizes.size());
  ASSERT_FALSE(past_the_end.has_value());
  // The first failing sample decides.
  EXPECT_EQ(past_the_end.error().message(), "malformed MP4 container: sample has no slice");
  const auto missing = skip_frame::read_slice_headers(fd->get(), sizes, offsets, 4, sps, pps, sizes.size() - 1, sizes.size());
  EXPECT_EQ(missing.error().kind(), HoldErrorKind::Io);
  EXPECT_EQ(missing.error().message(), "could not access the recording: unexpected end of file");
}

}  // namespace
}  // namespace capture_core::final_frame_hold
