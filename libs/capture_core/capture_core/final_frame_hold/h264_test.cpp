#include "capture_core/final_frame_hold/h264.hpp"

#include <gtest/gtest.h>

#include <string>

#include "capture_core/final_frame_hold/hold_test_support.hpp"
#include "capture_core/final_frame_hold/skip_frame.hpp"

namespace capture_core::final_frame_hold {
namespace {

using namespace testing;

std::string text_of(const FinalFrameHoldError& error) { return error.message(); }

TEST(H264Bits, ExpGolombCodesReadAsTheirValuesOrFail) {
  const std::string ones31(31, '1');
  const std::string zeros31(31, '0');
  struct Row {
    const char* name;
    std::string code;
    bool is_signed;
    std::int64_t value;  // ignored when `error` is set
    const char* error;
  };
  const Row rows[] = {
      {"1 is 0", "1", false, 0, nullptr},
      {"010 is 1", "010", false, 1, nullptr},
      {"011 is 2", "011", false, 2, nullptr},
      {"00100 is 3", "00100", false, 3, nullptr},
      {"31 zeros, a 1 and 31 ones", zeros31 + "1" + ones31, false, 4294967294LL, nullptr},
      {"32 zeros", zeros31 + "0" + "1" + ones31, false, 0, "malformed MP4 container: Exp-Golomb code"},
      {"a code cut short", "00000001", false, 0, "malformed MP4 container: truncated H.264 header"},
      {"se of code 1", "010", true, 1, nullptr},
      {"se of code 2", "011", true, -1, nullptr},
      {"se of code 3", "00100", true, 2, nullptr},
      {"se of code 4", "00101", true, -2, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Bytes end on a byte boundary: pad with zero bits that a short code cannot mistake for its own.
    const Bytes data = bits(row.code);
    h264::BitReader reader(data);
    if (row.is_signed) {
      const auto got = reader.read_se();
      ASSERT_TRUE(got.has_value()) << text_of(got.error());
      EXPECT_EQ(*got, row.value);
    } else if (row.error != nullptr) {
      const auto got = reader.read_ue();
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(text_of(got.error()), row.error);
    } else {
      const auto got = reader.read_ue();
      ASSERT_TRUE(got.has_value()) << text_of(got.error());
      EXPECT_EQ(*got, static_cast<std::uint32_t>(row.value));
    }
  }
}

TEST(H264Bits, WritingUeAndEscapingNalUnits) {
  h264::BitWriter five;
  five.write_ue(5);
  EXPECT_EQ(five.bit_count(), 5u);
  EXPECT_EQ(five.bytes(), bits("00110"));
  h264::BitWriter zero;
  zero.write_ue(0);
  EXPECT_EQ(zero.bytes(), bits("1"));
  h264::BitWriter largest;
  largest.write_ue(4294967295u);
  EXPECT_EQ(largest.bit_count(), 65u);
  EXPECT_EQ(largest.bytes(), bits(std::string(32, '0') + "1" + std::string(32, '0')));

  EXPECT_EQ(h264::strip_emulation_prevention(Bytes{0, 0, 3, 1}), (Bytes{0, 0, 1}));
  EXPECT_EQ(h264::strip_emulation_prevention(Bytes{0, 3, 1}), (Bytes{0, 3, 1}));
  EXPECT_EQ(h264::nal_unit(3, 8, Bytes{0, 0, 1}), (Bytes{0x68, 0, 0, 3, 1}));
  EXPECT_EQ(h264::nal_unit(0, 1, Bytes{0, 0, 0}), (Bytes{0x01, 0, 0, 3, 0}));
  EXPECT_EQ(h264::nal_unit(0, 1, Bytes{0, 0, 4}), (Bytes{0x01, 0, 0, 4}));
}

TEST(H264ParameterSets, SpsFieldsAndLimits) {
  struct Row {
    const char* name;
    SpsFields fields;
    const char* error;  // none: parsed
  };
  SpsFields high;
  high.profile = 100;
  high.chroma_format_idc = 2;
  SpsFields frame12, frame13, lsb13, refs32, refs33, interlaced, type1, type2;
  frame12.log2_max_frame_num_minus4 = 12;
  frame13.log2_max_frame_num_minus4 = 13;
  lsb13.log2_max_pic_order_cnt_lsb_minus4 = 13;
  refs32.max_num_ref_frames = 32;
  refs33.max_num_ref_frames = 33;
  interlaced.frame_mbs_only = false;
  type1.pic_order_cnt_type = 1;
  type2.pic_order_cnt_type = 2;
  const Row rows[] = {
      {"baseline", SpsFields{}, nullptr},
      {"high profile", high, nullptr},
      {"log2 max frame num 16", frame12, nullptr},
      {"log2 max frame num 17", frame13, "malformed MP4 container: SPS field range"},
      {"log2 max order count lsb 17", lsb13, "malformed MP4 container: SPS field range"},
      {"32 reference frames", refs32, nullptr},
      {"33 reference frames", refs33, "malformed MP4 container: SPS reference frame count"},
      {"interlaced", interlaced, "unsupported MP4 layout: interlaced video"},
      {"order count type 1", type1, "unsupported MP4 layout: picture order count type 1"},
      {"order count type 2", type2, "unsupported MP4 layout: picture order count type 2"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto sps = h264::parse_sps(sps_nal(row.fields));
    if (row.error != nullptr) {
      ASSERT_FALSE(sps.has_value());
      EXPECT_EQ(text_of(sps.error()), row.error);
      continue;
    }
    ASSERT_TRUE(sps.has_value()) << text_of(sps.error());
    EXPECT_EQ(sps->chroma_format_idc, row.fields.profile == 100 ? row.fields.chroma_format_idc : 1u);
    EXPECT_EQ(sps->log2_max_frame_num, row.fields.log2_max_frame_num_minus4 + 4);
    EXPECT_EQ(sps->max_num_ref_frames, row.fields.max_num_ref_frames);
    EXPECT_EQ(sps->pic_size_in_mbs, 20u * 15u);
  }

  SpsFields hd;
  hd.width_in_mbs_minus1 = 119;
  hd.height_in_map_units_minus1 = 67;
  EXPECT_EQ(h264::parse_sps(sps_nal(hd))->pic_size_in_mbs, 8160u);
  const auto short_sps = h264::parse_sps(Bytes{0x67, 66, 0, 30});
  ASSERT_FALSE(short_sps.has_value());
  EXPECT_EQ(text_of(short_sps.error()), "malformed MP4 container: truncated H.264 header");
  EXPECT_EQ(text_of(h264::parse_sps(Bytes{}).error()), "malformed MP4 container: empty SPS");
}

TEST(H264ParameterSets, PpsLimits) {
  PpsFields counts32, counts33, groups;
  counts32.l0_minus1 = counts32.l1_minus1 = 31;
  counts33.l1_minus1 = 32;
  groups.num_slice_groups_minus1 = 1;
  const auto accepted = h264::parse_pps(pps_nal(counts32));
  ASSERT_TRUE(accepted.has_value());
  EXPECT_EQ(accepted->num_ref_idx_l0_default_active, 32u);
  EXPECT_EQ(text_of(h264::parse_pps(pps_nal(counts33)).error()), "malformed MP4 container: PPS reference index count");
  EXPECT_EQ(text_of(h264::parse_pps(pps_nal(groups)).error()), "unsupported MP4 layout: slice groups");
}

// A P slice of the baseline SPS above (frame_num 4 bits, order count lsb 6 bits) that names PPS 0.
Bytes p_slice(int ref_idx_minus1, int list_commands, int operations) {
  h264::BitWriter w;
  w.write_ue(0);
  w.write_ue(0);  // P
  w.write_ue(0);
  w.write_bits(1, 4);
  w.write_bits(2, 6);
  w.write_bit(ref_idx_minus1 >= 0);
  if (ref_idx_minus1 >= 0) w.write_ue(static_cast<std::uint32_t>(ref_idx_minus1));
  w.write_bit(list_commands > 0);
  if (list_commands > 0) {
    for (int i = 0; i < list_commands; ++i) {
      w.write_ue(0);
      w.write_ue(0);
    }
    w.write_ue(3);
  }
  w.write_bit(operations > 0);  // adaptive_ref_pic_marking_mode_flag
  for (int i = 0; i < operations; ++i) {
    w.write_ue(1);
    w.write_ue(0);
  }
  if (operations > 0) w.write_ue(0);
  w.write_ue(0);  // slice_qp_delta and beyond: never read
  w.write_stop_bit();
  return h264::nal_unit(2, 1, w.bytes());
}

TEST(H264ParameterSets, SliceHeaderLimits) {
  const std::vector<h264::Sps> sps{*h264::parse_sps(sps_nal(SpsFields{}))};
  const std::vector<h264::Pps> pps{*h264::parse_pps(pps_nal(PpsFields{}))};
  struct Row {
    const char* name;
    Bytes nal;
    const char* error;
  };
  const Row rows[] = {
      {"32 reference indexes", p_slice(31, 0, 0), nullptr},
      {"33 reference indexes", p_slice(32, 0, 0), "malformed MP4 container: slice reference index count"},
      {"66 memory management operations", p_slice(-1, 0, 66), nullptr},
      {"67 memory management operations", p_slice(-1, 0, 67), "malformed MP4 container: memory management operations"},
      {"32 list commands", p_slice(-1, 32, 0), nullptr},
      {"33 list commands", p_slice(-1, 33, 0), "malformed MP4 container: reference list modification"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto header = h264::parse_slice_header(row.nal, sps, pps);
    if (row.error == nullptr) {
      ASSERT_TRUE(header.has_value()) << text_of(header.error());
      EXPECT_EQ(header->frame_num, 1u);
      EXPECT_EQ(header->pic_order_cnt_lsb, 2u);
    } else {
      ASSERT_FALSE(header.has_value());
      EXPECT_EQ(text_of(header.error()), row.error);
    }
  }
  const auto marked = h264::parse_slice_header(p_slice(-1, 0, 66), sps, pps);
  EXPECT_EQ(std::get<h264::Adaptive>(marked->marking).operations.size(), 66u);
  const std::vector<h264::Pps> other_pps{*h264::parse_pps(pps_nal(PpsFields{.id = 1}))};
  EXPECT_EQ(text_of(h264::parse_slice_header(p_slice(-1, 0, 0), sps, other_pps).error()),
            "malformed MP4 container: slice names a missing PPS");
}

h264::SliceHeader picture(std::uint32_t frame_num, std::uint32_t lsb, h264::RefMarking marking) {
  h264::SliceHeader header;
  header.frame_num = frame_num;
  header.pic_order_cnt_lsb = lsb;
  header.idr = std::holds_alternative<h264::Idr>(marking);
  header.marking = std::move(marking);
  return header;
}

TEST(H264SkipPicture, TheFinalGroupDecidesTheRepeatingPicture) {
  h264::Sps small;
  small.log2_max_frame_num = 4;
  small.log2_max_pic_order_cnt_lsb = 4;
  small.max_num_ref_frames = 1;
  h264::Sps roomy = small;
  roomy.max_num_ref_frames = 16;
  roomy.log2_max_pic_order_cnt_lsb = 8;
  const h264::Idr idr;
  const h264::SlidingWindow window;
  const h264::NonReference none;
  const std::vector<h264::SliceHeader> ipb{picture(0, 0, idr), picture(1, 4, window), picture(2, 2, none)};
  std::vector<h264::SliceHeader> unmarking{picture(0, 0, idr)};
  for (std::uint32_t n = 1; n <= 5; ++n) unmarking.push_back(picture(n, 2 * n, window));
  std::vector<h264::SliceHeader> unmarks_missing = unmarking;
  unmarking.push_back(picture(6, 12, h264::Adaptive{{0u}}));
  unmarks_missing.push_back(picture(6, 12, h264::Adaptive{{10u}}));
  std::vector<h264::SliceHeader> other_operation = unmarking;
  other_operation.back().marking = h264::Adaptive{{std::nullopt}};

  struct Row {
    const char* name;
    std::vector<h264::SliceHeader> group;
    std::size_t final_index;
    h264::Sps sps;
    h264::SkipPicture expected;
    const char* error;
  };
  const Row rows[] = {
      {"one IDR picture", {picture(0, 6, idr)}, 0, small, {1, 8, 0}, nullptr},
      {"the P picture presented last", ipb, 1, small, {2, 6, 0}, nullptr},
      {"a final index out of presentation order", ipb, 2, small, {},
       "unsupported MP4 layout: presentation order disagrees with picture order count"},
      {"a non-reference final frame",
       {picture(0, 0, idr), picture(1, 2, window), picture(2, 4, none)}, 2, small, {},
       "unsupported MP4 layout: final frame is not a reference picture"},
      {"a long-term IDR picture", {picture(0, 0, h264::Idr{true})}, 0, small, {},
       "unsupported MP4 layout: long-term reference pictures"},
      {"no IDR picture first", {picture(1, 0, window)}, 0, small, {},
       "unsupported MP4 layout: trailing pictures do not start at an IDR picture"},
      {"a jump in frame numbers", {picture(0, 0, idr), picture(2, 2, window)}, 1, small, {},
       "unsupported MP4 layout: frame numbers out of sequence"},
      {"unmarking the previous frame", unmarking, 6, roomy, {7, 14, 0}, nullptr},
      {"unmarking a frame not listed", unmarks_missing, 6, roomy, {},
       "malformed MP4 container: unmarks a missing reference picture"},
      {"an operation other than unmarking", other_operation, 6, roomy, {},
       "unsupported MP4 layout: memory management operation other than unmarking"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto planned = h264::plan_skip_picture(row.group, row.final_index, row.sps);
    if (row.error != nullptr) {
      ASSERT_FALSE(planned.has_value());
      EXPECT_EQ(text_of(planned.error()), row.error);
      continue;
    }
    ASSERT_TRUE(planned.has_value()) << text_of(planned.error());
    EXPECT_EQ(planned->frame_num, row.expected.frame_num);
    EXPECT_EQ(planned->pic_order_cnt_lsb, row.expected.pic_order_cnt_lsb);
    EXPECT_EQ(planned->abs_diff_pic_num_minus1, row.expected.abs_diff_pic_num_minus1);
  }
}

TEST(H264SkipPicture, TheNewParameterSetAndSliceAreBitExact) {
  EXPECT_EQ(skip_frame::skip_pps_nal(0, 0), (Bytes{0x68, 0xCE, 0x3C, 0x80}));
  EXPECT_EQ(skip_frame::skip_pps_nal(1, 0), (Bytes{0x68, 0x53, 0x8F, 0x20}));
  h264::Sps sps;
  sps.log2_max_frame_num = 4;
  sps.log2_max_pic_order_cnt_lsb = 6;
  sps.pic_size_in_mbs = 8160;
  EXPECT_EQ(skip_frame::skip_slice_nal(sps, 1, {1, 10, 0}),
            (Bytes{0x01, 0x99, 0x09, 0x4E, 0x4A, 0x00, 0x0F, 0xF0, 0xC0}));
  // What it builds reads back as the picture it describes.
  const auto parsed = h264::parse_pps(skip_frame::skip_pps_nal(1, 0));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->id, 1u);
  EXPECT_EQ(parsed->num_ref_idx_l0_default_active, 1u);
}

}  // namespace
}  // namespace capture_core::final_frame_hold
