#pragma once
// H.264 for the final-frame hold: the bit reader and writer with Exp-Golomb codes, NAL units with
// their emulation-prevention bytes, the parameter sets and slice headers as far as the hold needs
// them, and the check of the final group of pictures that decides how a repeating picture is
// numbered. Syntax element names are those of ITU-T H.264. Everything here is a pure function
// of its arguments.

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "capture_core/final_frame_hold/bytes.hpp"
#include "capture_core/final_frame_hold/error.hpp"

namespace capture_core::final_frame_hold::h264 {

// Reads an RBSP (a NAL payload without its emulation-prevention bytes), most significant bit first.
class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> data) : data_(data) {}

  // n bits (at most 32); 0 bits yield 0.
  HoldResult<std::uint32_t> read_bits(int n);
  HoldResult<bool> read_flag();
  HoldResult<std::uint32_t> read_ue();
  HoldResult<std::int32_t> read_se();
  std::uint64_t position() const { return position_; }
  void skip_to(std::uint64_t position) { position_ = position; }

 private:
  std::span<const std::uint8_t> data_;
  std::uint64_t position_ = 0;
};

class BitWriter {
 public:
  void write_bit(bool bit);
  void write_bits(std::uint32_t value, int n);
  void write_ue(std::uint32_t value);
  void write_se(std::int32_t value);
  // The rbsp_stop_one_bit; the rest of the last byte stays zero.
  void write_stop_bit() { write_bit(true); }
  const Bytes& bytes() const { return bytes_; }
  std::uint32_t bit_count() const { return bit_count_; }

 private:
  Bytes bytes_;
  std::uint32_t bit_count_ = 0;
};

Bytes strip_emulation_prevention(std::span<const std::uint8_t> payload);
// A complete NAL unit: the header byte, then the RBSP with emulation prevention.
Bytes nal_unit(int nal_ref_idc, int nal_unit_type, std::span<const std::uint8_t> rbsp);

struct Sps {
  std::uint32_t id = 0;
  std::uint32_t chroma_format_idc = 1;
  std::uint32_t log2_max_frame_num = 4;
  std::uint32_t log2_max_pic_order_cnt_lsb = 4;
  std::uint32_t max_num_ref_frames = 0;
  std::uint32_t pic_size_in_mbs = 0;
};

struct Pps {
  std::uint32_t num_ref_idx_l0_default_active = 1;
  std::uint32_t num_ref_idx_l1_default_active = 1;
  std::uint32_t id = 0;
  std::uint32_t sps_id = 0;
  std::uint32_t weighted_bipred_idc = 0;
  bool bottom_field_pic_order_in_frame_present_flag = false;
  bool weighted_pred_flag = false;
  bool redundant_pic_cnt_present_flag = false;
};

struct NonReference {};
struct Idr {
  bool long_term_reference_flag = false;
};
struct SlidingWindow {};
struct Adaptive {
  // Each operation in coded order: difference_of_pic_nums_minus1 for operation 1, none for 2 to 6.
  std::vector<std::optional<std::uint32_t>> operations;
};
using RefMarking = std::variant<NonReference, Idr, SlidingWindow, Adaptive>;

struct SliceHeader {
  RefMarking marking;
  std::uint32_t pps_id = 0;
  std::uint32_t frame_num = 0;
  std::uint32_t pic_order_cnt_lsb = 0;
  std::int32_t delta_pic_order_cnt_bottom = 0;
  bool idr = false;
};

// The numbering of a picture that repeats the final frame.
struct SkipPicture {
  std::uint32_t frame_num = 0;
  std::uint32_t pic_order_cnt_lsb = 0;
  std::uint32_t abs_diff_pic_num_minus1 = 0;
};

// Each given as the avcC record or a sample stores it: the header byte, then the escaped payload.
HoldResult<Sps> parse_sps(std::span<const std::uint8_t> nal);
HoldResult<Pps> parse_pps(std::span<const std::uint8_t> nal);
HoldResult<SliceHeader> parse_slice_header(std::span<const std::uint8_t> nal, std::span<const Sps> sps,
                                           std::span<const Pps> pps);

// Replays the reference marking and picture order counts of the final group (decode order, from
// its IDR picture) and refuses every group that one more non-reference P picture, referring to
// the frame at `final_index` alone, cannot extend exactly.
HoldResult<SkipPicture> plan_skip_picture(std::span<const SliceHeader> group, std::size_t final_index, const Sps& sps);

}  // namespace capture_core::final_frame_hold::h264
