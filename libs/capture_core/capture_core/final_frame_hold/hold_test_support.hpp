#pragma once
// Hand-built bytes for the final-frame hold's tests: bit strings, boxes and parameter sets.

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "capture_core/final_frame_hold/boxes.hpp"
#include "capture_core/final_frame_hold/h264.hpp"

namespace capture_core::final_frame_hold::testing {

// "0010 1" as bytes, most significant bit first, zero-padded; spaces are ignored.
inline Bytes bits(std::string_view text) {
  h264::BitWriter writer;
  for (char c : text) {
    if (c == '0' || c == '1') writer.write_bit(c == '1');
  }
  return writer.bytes();
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

inline Bytes be(std::uint64_t value, int width) {
  Bytes out;
  append_be(out, value, width);
  return out;
}

// A box with an 8-byte header.
inline Bytes box(const char (&code)[5], const Bytes& payload) {
  return concat({be(payload.size() + 8, 4), be(fourcc(code), 4), payload});
}

struct SpsFields {
  std::uint8_t profile = 66;
  std::uint32_t id = 0;
  std::uint32_t chroma_format_idc = 1;  // written for the high profiles only
  std::uint32_t log2_max_frame_num_minus4 = 0;
  std::uint32_t pic_order_cnt_type = 0;
  std::uint32_t log2_max_pic_order_cnt_lsb_minus4 = 2;
  std::uint32_t max_num_ref_frames = 1;
  std::uint32_t width_in_mbs_minus1 = 19;
  std::uint32_t height_in_map_units_minus1 = 14;
  bool frame_mbs_only = true;
};

inline Bytes sps_nal(const SpsFields& f) {
  h264::BitWriter w;
  w.write_bits(f.profile, 8);
  w.write_bits(0, 8);
  w.write_bits(30, 8);
  w.write_ue(f.id);
  if (f.profile == 100) {
    w.write_ue(f.chroma_format_idc);
    w.write_ue(0);
    w.write_ue(0);
    w.write_bit(false);
    w.write_bit(false);
  }
  w.write_ue(f.log2_max_frame_num_minus4);
  w.write_ue(f.pic_order_cnt_type);
  if (f.pic_order_cnt_type == 0) w.write_ue(f.log2_max_pic_order_cnt_lsb_minus4);
  w.write_ue(f.max_num_ref_frames);
  w.write_bit(false);
  w.write_ue(f.width_in_mbs_minus1);
  w.write_ue(f.height_in_map_units_minus1);
  w.write_bit(f.frame_mbs_only);
  w.write_bit(true);   // direct_8x8_inference_flag
  w.write_bit(false);  // frame_cropping_flag
  w.write_bit(false);  // vui_parameters_present_flag
  w.write_stop_bit();
  return h264::nal_unit(3, 7, w.bytes());
}

struct PpsFields {
  std::uint32_t id = 0;
  std::uint32_t sps_id = 0;
  std::uint32_t num_slice_groups_minus1 = 0;
  std::uint32_t l0_minus1 = 0;
  std::uint32_t l1_minus1 = 0;
};

inline Bytes pps_nal(const PpsFields& f) {
  h264::BitWriter w;
  w.write_ue(f.id);
  w.write_ue(f.sps_id);
  w.write_bit(false);
  w.write_bit(false);
  w.write_ue(f.num_slice_groups_minus1);
  w.write_ue(f.l0_minus1);
  w.write_ue(f.l1_minus1);
  w.write_bit(false);
  w.write_bits(0, 2);
  w.write_se(0);
  w.write_se(0);
  w.write_se(0);
  w.write_bit(true);
  w.write_bit(false);
  w.write_bit(false);
  w.write_stop_bit();
  return h264::nal_unit(3, 8, w.bytes());
}

}  // namespace capture_core::final_frame_hold::testing
