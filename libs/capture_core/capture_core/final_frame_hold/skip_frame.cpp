#include "capture_core/final_frame_hold/skip_frame.hpp"

#include <algorithm>
#include <limits>

#include "capture_core/final_frame_hold/file_access.hpp"
#include "capture_core/final_frame_hold/sample_tables.hpp"

namespace capture_core::final_frame_hold::skip_frame {

namespace {

constexpr std::uint32_t kSampleTableBoxes[] = {
    fourcc("stsd"), fourcc("stts"), fourcc("ctts"), fourcc("cslg"), fourcc("stss"), fourcc("sdtp"),
    fourcc("stsc"), fourcc("stsz"), fourcc("stco"), fourcc("co64"), fourcc("sgpd"), fourcc("sbgp")};

HoldResult<h264::SliceHeader> first_slice_of(std::span<const std::uint8_t> sample, int nal_length_size,
                                             std::span<const h264::Sps> sps, std::span<const h264::Pps> pps) {
  if (sample.empty()) return malformed("sample has no slice");
  const auto width = static_cast<std::size_t>(nal_length_size);
  std::size_t at = 0;
  while (at < sample.size()) {
    if (sample.size() - at < width) return malformed("truncated NAL unit length");
    const std::uint64_t length = get_be(sample, at, nal_length_size);
    at += width;
    if (length > sample.size() - at) return malformed("truncated NAL unit");
    const auto nal = sample.subspan(at, static_cast<std::size_t>(length));
    at += static_cast<std::size_t>(length);
    if (nal.empty()) continue;
    const int type = nal[0] & 0x1F;
    if (type == 1 || type == 5) return h264::parse_slice_header(nal, sps, pps);
  }
  return malformed("sample has no slice");
}

}  // namespace

HoldResult<std::vector<h264::SliceHeader>> read_slice_headers(int fd, std::span<const std::uint32_t> sizes,
                                                              std::span<const std::uint64_t> offsets,
                                                              int nal_length_size, std::span<const h264::Sps> sps,
                                                              std::span<const h264::Pps> pps, std::size_t first,
                                                              std::size_t end) {
  std::vector<h264::SliceHeader> headers;
  Bytes sample;
  for (std::size_t i = first; i < end; ++i) {
    sample.assign(sizes[i], 0);
    BASE_TRY(read_exact_at(fd, sample, offsets[i]));
    headers.push_back(BASE_TRY(first_slice_of(sample, nal_length_size, sps, pps)));
  }
  return headers;
}

Bytes skip_pps_nal(std::uint32_t pps_id, std::uint32_t sps_id) {
  h264::BitWriter bits;
  bits.write_ue(pps_id);
  bits.write_ue(sps_id);
  bits.write_bit(false);  // entropy_coding_mode_flag: CAVLC
  bits.write_bit(false);  // bottom_field_pic_order_in_frame_present_flag
  bits.write_ue(0);       // num_slice_groups_minus1
  bits.write_ue(0);       // num_ref_idx_l0_default_active_minus1
  bits.write_ue(0);       // num_ref_idx_l1_default_active_minus1
  bits.write_bit(false);  // weighted_pred_flag
  bits.write_bits(0, 2);  // weighted_bipred_idc
  bits.write_se(0);       // pic_init_qp_minus26
  bits.write_se(0);       // pic_init_qs_minus26
  bits.write_se(0);       // chroma_qp_index_offset
  bits.write_bit(true);   // deblocking_filter_control_present_flag
  bits.write_bit(false);  // constrained_intra_pred_flag
  bits.write_bit(false);  // redundant_pic_cnt_present_flag
  bits.write_stop_bit();
  return h264::nal_unit(3, 8, bits.bytes());
}

Bytes skip_slice_nal(const h264::Sps& sps, std::uint32_t pps_id, const h264::SkipPicture& picture) {
  h264::BitWriter bits;
  bits.write_ue(0);  // first_mb_in_slice
  bits.write_ue(5);  // slice_type: P, as every slice of the picture
  bits.write_ue(pps_id);
  bits.write_bits(picture.frame_num, static_cast<int>(sps.log2_max_frame_num));
  bits.write_bits(picture.pic_order_cnt_lsb, static_cast<int>(sps.log2_max_pic_order_cnt_lsb));
  bits.write_bit(false);  // num_ref_idx_active_override_flag
  // The final frame goes first in list 0: one modification by a lower picture number.
  bits.write_bit(true);
  bits.write_ue(0);
  bits.write_ue(picture.abs_diff_pic_num_minus1);
  bits.write_ue(3);
  bits.write_se(0);  // slice_qp_delta
  bits.write_ue(1);  // disable_deblocking_filter_idc: off, so the copy is exact
  bits.write_ue(sps.pic_size_in_mbs);  // mb_skip_run: every macroblock
  bits.write_stop_bit();
  // A non-reference picture carries no reference marking and changes no decoder state.
  return h264::nal_unit(0, 1, bits.bytes());
}

HoldResult<Bytes> append_skip_picture(Mp4Box& moov, int fd, const HoldPlan& plan, std::uint64_t data_offset) {
  if (!plan.edit_list) return unsupported("reordered video without an edit list");
  auto* tracks = moov.children();
  if (tracks == nullptr || plan.video_track_index >= tracks->size()) return malformed("video track");
  Mp4Box& trak = (*tracks)[plan.video_track_index];
  Mp4Box* mdia = find_child(trak, fourcc("mdia"));
  Mp4Box* minf = mdia && mdia->is_container() ? find_child(*mdia, fourcc("minf")) : nullptr;
  Mp4Box* stbl = minf && minf->is_container() ? find_child(*minf, fourcc("stbl")) : nullptr;
  if (stbl == nullptr || !stbl->is_container()) return malformed("missing stbl");
  for (const Mp4Box& child : *stbl->children()) {
    if (std::find(std::begin(kSampleTableBoxes), std::end(kSampleTableBoxes), child.fourcc) ==
        std::end(kSampleTableBoxes)) {
      return unsupported("sample table box");
    }
  }

  const auto chunk_offsets = BASE_TRY(read_chunk_offsets(*stbl));
  const auto sizes = BASE_TRY(read_sample_sizes(*stbl));
  auto stsd = child_payload_copy(*stbl, fourcc("stsd"));
  if (!stsd) return malformed("missing stsd");
  auto stts = child_payload_copy(*stbl, fourcc("stts"));
  if (!stts) return malformed("missing stts");
  auto ctts = child_payload_copy(*stbl, fourcc("ctts"));
  if (!ctts) return malformed("missing ctts");
  const auto stsc = child_payload_copy(*stbl, fourcc("stsc"));
  if (!stsc) return malformed("missing stsc");
  const auto stss = child_payload_copy(*stbl, fourcc("stss"));

  const AvcLocation location = BASE_TRY(locate_avc_config(*stsd));
  AvcConfig config = BASE_TRY(parse_avc_config(location.payload));
  config.box_offset = location.box_offset;
  config.box_end = location.box_end;
  std::vector<h264::Sps> sps_list;
  for (const Bytes& nal : config.sps) sps_list.push_back(BASE_TRY(h264::parse_sps(nal)));
  std::vector<h264::Pps> pps_list;
  for (const Bytes& nal : config.pps) pps_list.push_back(BASE_TRY(h264::parse_pps(nal)));

  const SampleTimes times = BASE_TRY(sample_times(*stts, *ctts, sizes.size()));
  const std::size_t final = BASE_TRY(final_presented_sample(times.presentation_times));
  const std::size_t last_sync = BASE_TRY(last_sync_sample(stss, sizes.size()));
  if (final < last_sync) return unsupported("final frame precedes the last sync sample");
  const auto offsets = BASE_TRY(sample_offsets(*stsc, chunk_offsets, sizes));

  std::uint64_t group_bytes = 0;
  for (std::size_t i = last_sync; i < sizes.size(); ++i) group_bytes += sizes[i];
  if (group_bytes > kMaxHeldBytes) return unsupported("final group of pictures is too large");
  const auto group =
      BASE_TRY(read_slice_headers(fd, sizes, offsets, config.nal_length_size, sps_list, pps_list, last_sync, sizes.size()));

  const std::uint32_t final_pps_id = group[final - last_sync].pps_id;
  const auto final_pps =
      std::find_if(pps_list.begin(), pps_list.end(), [&](const h264::Pps& p) { return p.id == final_pps_id; });
  if (final_pps == pps_list.end()) return malformed("slice names a missing PPS");
  const std::uint32_t sps_id = final_pps->sps_id;
  for (const h264::SliceHeader& header : group) {
    for (const h264::Pps& pps : pps_list) {
      if (pps.id == header.pps_id && pps.sps_id != sps_id) {
        return unsupported("sequence parameter set changes in the final group");
      }
    }
  }
  const auto sps = std::find_if(sps_list.begin(), sps_list.end(), [&](const h264::Sps& s) { return s.id == sps_id; });
  if (sps == sps_list.end()) return malformed("PPS names a missing SPS");
  const h264::SkipPicture picture = BASE_TRY(h264::plan_skip_picture(group, final - last_sync, *sps));

  auto pps_id_used = [&](std::uint32_t id) {
    return std::any_of(pps_list.begin(), pps_list.end(), [&](const h264::Pps& p) { return p.id == id; });
  };
  std::optional<std::uint32_t> new_pps_id;
  for (std::uint32_t id = 0; id <= 255 && !new_pps_id; ++id) {
    if (!pps_id_used(id)) new_pps_id = id;
  }
  if (!new_pps_id) return unsupported("no free picture parameter set id");

  const Bytes pps_nal = skip_pps_nal(*new_pps_id, sps_id);
  const Bytes slice = skip_slice_nal(*sps, *new_pps_id, picture);
  if (config.nal_length_size < 8 && slice.size() >> (8 * config.nal_length_size) != 0) return duration_overflow();
  Bytes sample;
  append_be(sample, slice.size(), config.nal_length_size);
  sample.insert(sample.end(), slice.begin(), slice.end());

  const std::int64_t final_duration = std::max<std::int64_t>(times.decode_durations[final], 1);
  const auto total = static_cast<std::int64_t>(times.total_decode_duration);
  const std::int64_t current_end = std::max(total, times.presentation_times[final] + final_duration);
  if (plan.held_media_end < 0) return duration_overflow();
  if (plan.held_media_end <= current_end) return unsupported("hold is shorter than one frame");
  const std::int64_t hold = plan.held_media_end - current_end;
  const std::int64_t offset = current_end - total;
  if (hold >= (std::int64_t{1} << 32) || offset > std::numeric_limits<std::int32_t>::max()) return duration_overflow();

  Bytes new_stsd = BASE_TRY(append_pps_to_stsd(config, *stsd, pps_nal));
  if (sample.size() > std::numeric_limits<std::uint32_t>::max()) return duration_overflow();

  BASE_TRY(replace_sample_description(*stbl, std::move(new_stsd)));
  BASE_TRY(append_time_entry(*find_child(*stbl, fourcc("stts"))->payload(), static_cast<std::uint32_t>(hold)));
  BASE_TRY(append_time_entry(*find_child(*stbl, fourcc("ctts"))->payload(), static_cast<std::uint32_t>(offset)));
  Mp4Box* stsz = find_child(*stbl, fourcc("stsz"));
  BASE_TRY(append_sample_size(*stsz->payload(), static_cast<std::uint32_t>(sample.size())));
  BASE_TRY(append_chunk(*stbl, data_offset));

  if (Mp4Box* sdtp = find_child(*stbl, fourcc("sdtp"))) {
    if (sdtp->payload() == nullptr) return malformed("missing sample table");
    if (sdtp->payload()->size() != sizes.size() + 4) return malformed("sdtp sample count");
    // sample_depends_on 1 (not an I picture), sample_is_depended_on 2 (no other picture needs it).
    sdtp->payload()->push_back(0x18);
  }
  if (Mp4Box* cslg = find_child(*stbl, fourcc("cslg")); cslg && cslg->payload()) {
    BASE_TRY(widen_composition_range(*cslg->payload(), offset, plan.held_media_end));
  }
  const std::int64_t media_duration = total + hold;
  if (media_duration < 0) return duration_overflow();
  Mp4Box* mdhd = find_child(*mdia, fourcc("mdhd"));
  if (mdhd == nullptr || mdhd->payload() == nullptr) return malformed("mdhd");
  const auto current = BASE_TRY(read_timescale_and_duration(*mdhd->payload()));
  BASE_TRY(write_duration(*mdhd->payload(), std::max(current.duration, static_cast<std::uint64_t>(media_duration))));

  Bytes mdat;
  append_be(mdat, sample.size() + 8, 4);
  append_be(mdat, fourcc("mdat"), 4);
  mdat.insert(mdat.end(), sample.begin(), sample.end());
  return mdat;
}

}  // namespace capture_core::final_frame_hold::skip_frame
