#include "capture_core/final_frame_hold/h264.hpp"

#include <algorithm>
#include <limits>

namespace capture_core::final_frame_hold::h264 {

namespace {

constexpr const char* kTruncated = "truncated H.264 header";

HoldResult<void> skip_scaling_list(BitReader& bits, int size) {
  std::int32_t last = 8;
  std::int32_t next = 8;
  for (int i = 0; i < size; ++i) {
    if (next != 0) {
      const std::int32_t delta = BASE_TRY(bits.read_se());
      next = static_cast<std::int32_t>(static_cast<std::uint32_t>(last + delta) & 0xFF);
    }
    if (next != 0) last = next;
  }
  return {};
}

HoldResult<void> skip_ref_pic_list_modification(BitReader& bits) {
  if (!BASE_TRY(bits.read_flag())) return {};
  int commands = 0;
  while (true) {
    const std::uint32_t idc = BASE_TRY(bits.read_ue());
    if (idc == 3) return {};
    if (idc > 3) return malformed("reference list modification");
    if (++commands > 32) return malformed("reference list modification");
    BASE_TRY(bits.read_ue());
  }
}

HoldResult<void> skip_pred_weight_table(BitReader& bits, const Sps& sps, std::uint32_t l0, std::optional<std::uint32_t> l1) {
  BASE_TRY(bits.read_ue());
  const bool chroma = sps.chroma_format_idc != 0;
  if (chroma) BASE_TRY(bits.read_ue());
  auto one_list = [&](std::uint32_t count) -> HoldResult<void> {
    for (std::uint32_t i = 0; i < count; ++i) {
      if (BASE_TRY(bits.read_flag())) {
        BASE_TRY(bits.read_se());
        BASE_TRY(bits.read_se());
      }
      if (chroma && BASE_TRY(bits.read_flag())) {
        for (int k = 0; k < 4; ++k) BASE_TRY(bits.read_se());
      }
    }
    return {};
  };
  BASE_TRY(one_list(l0));
  if (l1) BASE_TRY(one_list(*l1));
  return {};
}

HoldResult<RefMarking> read_ref_marking(BitReader& bits, int nal_ref_idc, bool idr) {
  if (nal_ref_idc == 0) return RefMarking{NonReference{}};
  if (idr) {
    BASE_TRY(bits.read_flag());  // no_output_of_prior_pics_flag
    return RefMarking{Idr{BASE_TRY(bits.read_flag())}};
  }
  if (!BASE_TRY(bits.read_flag())) return RefMarking{SlidingWindow{}};
  Adaptive adaptive;
  while (true) {
    const std::uint32_t operation = BASE_TRY(bits.read_ue());
    if (operation == 0) break;
    if (operation > 6) return malformed("memory management operation");
    std::optional<std::uint32_t> value;
    if (operation == 1) {
      value = BASE_TRY(bits.read_ue());
    } else if (operation == 3) {
      BASE_TRY(bits.read_ue());
      BASE_TRY(bits.read_ue());
    } else if (operation != 5) {
      BASE_TRY(bits.read_ue());
    }
    if (adaptive.operations.size() == 66) return malformed("memory management operations");
    adaptive.operations.push_back(value);
  }
  return RefMarking{std::move(adaptive)};
}

// The PicOrderCntMsb of a picture of order count type 0.
std::int64_t order_msb(std::int64_t prev_msb, std::int64_t prev_lsb, std::int64_t lsb, std::int64_t max_lsb) {
  const std::int64_t half = max_lsb / 2;
  if (lsb < prev_lsb && prev_lsb - lsb >= half) return prev_msb + max_lsb;
  if (lsb > prev_lsb && lsb - prev_lsb > half) return prev_msb - max_lsb;
  return prev_msb;
}

std::int64_t frame_num_wrap(std::uint32_t listed, std::uint32_t current, std::int64_t max_frame_num) {
  return listed > current ? std::int64_t{listed} - max_frame_num : std::int64_t{listed};
}

}  // namespace

HoldResult<std::uint32_t> BitReader::read_bits(int n) {
  std::uint64_t value = 0;
  for (int i = 0; i < n; ++i) value = value << 1 | static_cast<std::uint64_t>(BASE_TRY(read_flag()));
  return static_cast<std::uint32_t>(value);
}

HoldResult<bool> BitReader::read_flag() {
  if (position_ / 8 >= data_.size()) return malformed(kTruncated);
  const bool bit = (data_[position_ / 8] >> (7 - position_ % 8)) & 1;
  ++position_;
  return bit;
}

HoldResult<std::uint32_t> BitReader::read_ue() {
  int zeros = 0;
  while (!BASE_TRY(read_flag())) {
    if (++zeros == 32) return malformed("Exp-Golomb code");
  }
  const std::uint64_t rest = BASE_TRY(read_bits(zeros));
  return static_cast<std::uint32_t>((std::uint64_t{1} << zeros) - 1 + rest);
}

HoldResult<std::int32_t> BitReader::read_se() {
  const std::uint32_t k = BASE_TRY(read_ue());
  if (k % 2 == 1) return static_cast<std::int32_t>((std::int64_t{k} + 1) / 2);
  return static_cast<std::int32_t>(-static_cast<std::int64_t>(k / 2));
}

void BitWriter::write_bit(bool bit) {
  if (bit_count_ % 8 == 0) bytes_.push_back(0);
  if (bit) bytes_.back() |= static_cast<std::uint8_t>(0x80 >> (bit_count_ % 8));
  ++bit_count_;
}

void BitWriter::write_bits(std::uint32_t value, int n) {
  for (int i = n - 1; i >= 0; --i) write_bit((value >> i) & 1);
}

void BitWriter::write_ue(std::uint32_t value) {
  const std::uint64_t x = std::uint64_t{value} + 1;
  const int m = 64 - __builtin_clzll(x);
  for (int i = 0; i < m - 1; ++i) write_bit(false);
  for (int i = m - 1; i >= 0; --i) write_bit((x >> i) & 1);
}

void BitWriter::write_se(std::int32_t value) {
  const std::int64_t v = value;
  write_ue(static_cast<std::uint32_t>(v > 0 ? 2 * v - 1 : -2 * v));
}

Bytes strip_emulation_prevention(std::span<const std::uint8_t> payload) {
  Bytes rbsp;
  rbsp.reserve(payload.size());
  int zeros = 0;
  for (std::uint8_t byte : payload) {
    if (byte == 0x03 && zeros >= 2) {
      zeros = 0;
      continue;
    }
    rbsp.push_back(byte);
    zeros = byte == 0 ? zeros + 1 : 0;
  }
  return rbsp;
}

Bytes nal_unit(int nal_ref_idc, int nal_unit_type, std::span<const std::uint8_t> rbsp) {
  Bytes nal;
  nal.reserve(1 + rbsp.size() + rbsp.size() / 64 + 1);
  nal.push_back(static_cast<std::uint8_t>(nal_ref_idc * 32 + nal_unit_type));
  int zeros = 0;
  for (std::uint8_t byte : rbsp) {
    if (byte <= 3 && zeros >= 2) {
      nal.push_back(0x03);
      zeros = 0;
    }
    nal.push_back(byte);
    zeros = byte == 0 ? zeros + 1 : 0;
  }
  return nal;
}

HoldResult<Sps> parse_sps(std::span<const std::uint8_t> nal) {
  if (nal.empty()) return malformed("empty SPS");
  const Bytes rbsp = strip_emulation_prevention(nal.subspan(1));
  if (rbsp.size() <= 3) return malformed(kTruncated);
  BitReader bits(rbsp);
  bits.skip_to(24);
  Sps sps;
  const std::uint8_t profile = rbsp[0];
  sps.id = BASE_TRY(bits.read_ue());
  constexpr std::uint8_t kHighProfiles[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
  if (std::find(std::begin(kHighProfiles), std::end(kHighProfiles), profile) != std::end(kHighProfiles)) {
    sps.chroma_format_idc = BASE_TRY(bits.read_ue());
    if (sps.chroma_format_idc == 3 && BASE_TRY(bits.read_flag())) return unsupported("separately coded colour planes");
    BASE_TRY(bits.read_ue());
    BASE_TRY(bits.read_ue());
    BASE_TRY(bits.read_flag());
    if (BASE_TRY(bits.read_flag())) {
      const int lists = sps.chroma_format_idc == 3 ? 12 : 8;
      for (int i = 0; i < lists; ++i) {
        if (BASE_TRY(bits.read_flag())) BASE_TRY(skip_scaling_list(bits, i < 6 ? 16 : 64));
      }
    }
  }
  const std::uint32_t frame_num_minus4 = BASE_TRY(bits.read_ue());
  const std::uint32_t order_type = BASE_TRY(bits.read_ue());
  if (order_type == 1) return unsupported("picture order count type 1");
  if (order_type == 2) return unsupported("picture order count type 2");
  if (order_type > 2) return malformed("picture order count type");
  const std::uint32_t lsb_minus4 = BASE_TRY(bits.read_ue());
  if (frame_num_minus4 > 12 || lsb_minus4 > 12) return malformed("SPS field range");
  sps.log2_max_frame_num = frame_num_minus4 + 4;
  sps.log2_max_pic_order_cnt_lsb = lsb_minus4 + 4;
  sps.max_num_ref_frames = BASE_TRY(bits.read_ue());
  if (sps.max_num_ref_frames > 32) return malformed("SPS reference frame count");
  BASE_TRY(bits.read_flag());  // gaps_in_frame_num_value_allowed_flag
  const std::uint64_t width = std::uint64_t{BASE_TRY(bits.read_ue())} + 1;
  const std::uint64_t height = std::uint64_t{BASE_TRY(bits.read_ue())} + 1;
  if (!BASE_TRY(bits.read_flag())) return unsupported("interlaced video");
  if (width * height > std::numeric_limits<std::uint32_t>::max()) return duration_overflow();
  sps.pic_size_in_mbs = static_cast<std::uint32_t>(width * height);
  return sps;
}

HoldResult<Pps> parse_pps(std::span<const std::uint8_t> nal) {
  if (nal.empty()) return malformed("empty PPS");
  const Bytes rbsp = strip_emulation_prevention(nal.subspan(1));
  BitReader bits(rbsp);
  Pps pps;
  pps.id = BASE_TRY(bits.read_ue());
  pps.sps_id = BASE_TRY(bits.read_ue());
  BASE_TRY(bits.read_flag());  // entropy_coding_mode_flag
  pps.bottom_field_pic_order_in_frame_present_flag = BASE_TRY(bits.read_flag());
  if (BASE_TRY(bits.read_ue()) != 0) return unsupported("slice groups");
  const std::uint64_t l0 = std::uint64_t{BASE_TRY(bits.read_ue())} + 1;
  const std::uint64_t l1 = std::uint64_t{BASE_TRY(bits.read_ue())} + 1;
  if (l0 > 32 || l1 > 32) return malformed("PPS reference index count");
  pps.num_ref_idx_l0_default_active = static_cast<std::uint32_t>(l0);
  pps.num_ref_idx_l1_default_active = static_cast<std::uint32_t>(l1);
  pps.weighted_pred_flag = BASE_TRY(bits.read_flag());
  pps.weighted_bipred_idc = BASE_TRY(bits.read_bits(2));
  BASE_TRY(bits.read_se());
  BASE_TRY(bits.read_se());
  BASE_TRY(bits.read_se());
  BASE_TRY(bits.read_flag());  // deblocking_filter_control_present_flag
  BASE_TRY(bits.read_flag());  // constrained_intra_pred_flag
  pps.redundant_pic_cnt_present_flag = BASE_TRY(bits.read_flag());
  return pps;
}

HoldResult<SliceHeader> parse_slice_header(std::span<const std::uint8_t> nal, std::span<const Sps> sps_list,
                                           std::span<const Pps> pps_list) {
  if (nal.empty()) return malformed("empty NAL unit");
  const int nal_ref_idc = (nal[0] >> 5) & 3;
  const int nal_unit_type = nal[0] & 0x1F;
  const Bytes rbsp = strip_emulation_prevention(nal.subspan(1));
  BitReader bits(rbsp);
  SliceHeader header;
  header.idr = nal_unit_type == 5;
  BASE_TRY(bits.read_ue());  // first_mb_in_slice
  const std::uint32_t slice_type = BASE_TRY(bits.read_ue());
  if (slice_type > 9) return malformed("slice type");
  const std::uint32_t kind = slice_type % 5;
  const bool p_like = kind == 0 || kind == 3;
  const bool b = kind == 1;
  header.pps_id = BASE_TRY(bits.read_ue());
  const auto pps = std::find_if(pps_list.begin(), pps_list.end(), [&](const Pps& p) { return p.id == header.pps_id; });
  if (pps == pps_list.end()) return malformed("slice names a missing PPS");
  const auto sps = std::find_if(sps_list.begin(), sps_list.end(), [&](const Sps& s) { return s.id == pps->sps_id; });
  if (sps == sps_list.end()) return malformed("PPS names a missing SPS");
  header.frame_num = BASE_TRY(bits.read_bits(static_cast<int>(sps->log2_max_frame_num)));
  if (header.idr) BASE_TRY(bits.read_ue());  // idr_pic_id
  header.pic_order_cnt_lsb = BASE_TRY(bits.read_bits(static_cast<int>(sps->log2_max_pic_order_cnt_lsb)));
  if (pps->bottom_field_pic_order_in_frame_present_flag) header.delta_pic_order_cnt_bottom = BASE_TRY(bits.read_se());
  if (pps->redundant_pic_cnt_present_flag && BASE_TRY(bits.read_ue()) != 0) return unsupported("redundant pictures");
  if (b) BASE_TRY(bits.read_flag());  // direct_spatial_mv_pred_flag
  std::uint64_t l0 = pps->num_ref_idx_l0_default_active;
  std::uint64_t l1 = pps->num_ref_idx_l1_default_active;
  if (p_like || b) {
    if (BASE_TRY(bits.read_flag())) {
      l0 = std::uint64_t{BASE_TRY(bits.read_ue())} + 1;
      if (b) l1 = std::uint64_t{BASE_TRY(bits.read_ue())} + 1;
    }
    if (l0 > 32 || l1 > 32) return malformed("slice reference index count");
    BASE_TRY(skip_ref_pic_list_modification(bits));
    if (b) BASE_TRY(skip_ref_pic_list_modification(bits));
  }
  if (pps->weighted_pred_flag && p_like) {
    BASE_TRY(skip_pred_weight_table(bits, *sps, static_cast<std::uint32_t>(l0), std::nullopt));
  } else if (pps->weighted_bipred_idc == 1 && b) {
    BASE_TRY(skip_pred_weight_table(bits, *sps, static_cast<std::uint32_t>(l0), static_cast<std::uint32_t>(l1)));
  }
  header.marking = BASE_TRY(read_ref_marking(bits, nal_ref_idc, header.idr));
  return header;
}

HoldResult<SkipPicture> plan_skip_picture(std::span<const SliceHeader> group, std::size_t final_index, const Sps& sps) {
  if (group.empty() || !group.front().idr) return unsupported("trailing pictures do not start at an IDR picture");
  const std::int64_t max_frame_num = std::int64_t{1} << sps.log2_max_frame_num;
  const std::int64_t max_lsb = std::int64_t{1} << sps.log2_max_pic_order_cnt_lsb;
  const std::size_t max_refs = sps.max_num_ref_frames == 0 ? 1 : sps.max_num_ref_frames;

  std::vector<std::uint32_t> references;  // short-term reference frames by frame_num, oldest first
  std::uint32_t expected_frame_num = 1;
  std::int64_t prev_msb = 0;
  std::int64_t prev_lsb = 0;
  std::int64_t final_count = 0;
  std::optional<std::int64_t> others_max;

  for (std::size_t i = 0; i < group.size(); ++i) {
    const SliceHeader& picture = group[i];
    if (picture.idr) {
      if (picture.frame_num != 0) return malformed("IDR frame number");
      prev_msb = 0;
      prev_lsb = 0;
    } else if (picture.frame_num != expected_frame_num) {
      return unsupported("frame numbers out of sequence");
    }
    const std::int64_t lsb = picture.pic_order_cnt_lsb;
    const std::int64_t msb = order_msb(prev_msb, prev_lsb, lsb, max_lsb);
    const std::int64_t top = msb + lsb;
    const std::int64_t count = std::min(top, top + picture.delta_pic_order_cnt_bottom);
    if (i == final_index) {
      final_count = count;
    } else {
      others_max = std::max(others_max.value_or(count), count);
    }

    if (std::holds_alternative<NonReference>(picture.marking)) continue;
    auto wrap = [&](std::uint32_t listed) { return frame_num_wrap(listed, picture.frame_num, max_frame_num); };
    if (const auto* idr = std::get_if<Idr>(&picture.marking)) {
      if (idr->long_term_reference_flag) return unsupported("long-term reference pictures");
      references.clear();
    } else if (std::holds_alternative<SlidingWindow>(picture.marking)) {
      if (references.size() >= max_refs) {
        const auto oldest = std::min_element(references.begin(), references.end(),
                                             [&](std::uint32_t a, std::uint32_t b) { return wrap(a) < wrap(b); });
        references.erase(oldest);
      }
    } else {
      for (const auto& operation : std::get<Adaptive>(picture.marking).operations) {
        if (!operation) return unsupported("memory management operation other than unmarking");
        const std::int64_t pic_num = std::int64_t{picture.frame_num} - (std::int64_t{*operation} + 1);
        const auto named = std::find_if(references.begin(), references.end(),
                                        [&](std::uint32_t listed) { return wrap(listed) == pic_num; });
        if (named == references.end()) return malformed("unmarks a missing reference picture");
        references.erase(named);
      }
    }
    if (!picture.idr && references.size() >= max_refs) return malformed("too many reference pictures");
    references.push_back(picture.frame_num);
    expected_frame_num = static_cast<std::uint32_t>((std::int64_t{picture.frame_num} + 1) % max_frame_num);
    prev_msb = msb;
    prev_lsb = lsb;
  }

  if (final_index >= group.size()) return malformed("copied picture");
  if (others_max && *others_max >= final_count) {
    return unsupported("presentation order disagrees with picture order count");
  }
  const SliceHeader& final_picture = group[final_index];
  if (std::holds_alternative<NonReference>(final_picture.marking) ||
      std::find(references.begin(), references.end(), final_picture.frame_num) == references.end()) {
    return unsupported("final frame is not a reference picture");
  }
  const std::int64_t repeat_count = final_count + 2;
  const std::int64_t lsb = ((repeat_count % max_lsb) + max_lsb) % max_lsb;
  if (order_msb(prev_msb, prev_lsb, lsb, max_lsb) + lsb != repeat_count) {
    return unsupported("picture order count out of range");
  }
  std::int64_t diff = std::int64_t{expected_frame_num} - final_picture.frame_num;
  if (final_picture.frame_num > expected_frame_num) diff += max_frame_num;
  if (diff < 1 || diff > max_frame_num) return malformed("reference picture number");
  return SkipPicture{expected_frame_num, static_cast<std::uint32_t>(lsb), static_cast<std::uint32_t>(diff - 1)};
}

}  // namespace capture_core::final_frame_hold::h264
