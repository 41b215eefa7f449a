#pragma once
// The video track's sample tables and its `avcC` record: locating and timing every sample,
// adding one sample, one chunk or one time entry, lengthening the last sample, and adding a
// picture parameter set to the sample description. Sample numbers are zero-based, in decode
// order.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "capture_core/final_frame_hold/boxes.hpp"

namespace capture_core::final_frame_hold {

struct SampleTimes {
  std::vector<std::uint32_t> decode_durations;
  std::vector<std::int64_t> presentation_times;  // decode time plus composition offset
  std::uint64_t total_decode_duration = 0;
};

struct MediaEnd {
  std::int64_t end = 0;    // the end of the last presented sample, in media time
  bool reordered = false;  // an earlier sample presents at or after the last decoded one
};

struct AvcConfig {
  std::vector<Bytes> sps;
  std::vector<Bytes> pps;
  int nal_length_size = 4;         // 1, 2 or 4
  std::size_t pps_count_at = 0;    // payload position of the PPS count byte
  std::size_t pps_end = 0;         // payload position just after the last PPS
  std::size_t box_offset = 0;      // the `avcC` box header's offset within the `stsd` payload
  std::size_t box_end = 0;         // and its end there
};

struct AvcLocation {
  Bytes payload;  // the `avcC` box's payload
  std::size_t box_offset = 0;
  std::size_t box_end = 0;
};

HoldResult<std::vector<std::uint64_t>> read_chunk_offsets(const Mp4Box& stbl);
HoldResult<std::vector<std::uint32_t>> read_sample_sizes(const Mp4Box& stbl);
HoldResult<SampleTimes> sample_times(std::span<const std::uint8_t> stts, std::span<const std::uint8_t> ctts,
                                     std::size_t sample_count);
HoldResult<std::size_t> final_presented_sample(std::span<const std::int64_t> presentation_times);
HoldResult<std::size_t> last_sync_sample(const std::optional<Bytes>& stss, std::size_t sample_count);
HoldResult<std::vector<std::uint64_t>> sample_offsets(std::span<const std::uint8_t> stsc,
                                                      std::span<const std::uint64_t> chunk_offsets,
                                                      std::span<const std::uint32_t> sample_sizes);
HoldResult<MediaEnd> media_presentation_end(const Mp4Box& trak);

HoldResult<void> append_time_entry(Bytes& table, std::uint32_t value);
HoldResult<void> extend_last_sample(Bytes& stts, std::uint64_t hold);
HoldResult<void> append_sample_size(Bytes& stsz, std::uint32_t size);
HoldResult<void> append_chunk(Mp4Box& stbl, std::uint64_t data_offset);
HoldResult<void> replace_sample_description(Mp4Box& stbl, Bytes stsd);

HoldResult<AvcLocation> locate_avc_config(std::span<const std::uint8_t> stsd);
HoldResult<AvcConfig> parse_avc_config(std::span<const std::uint8_t> avcc);
HoldResult<Bytes> append_pps_to_stsd(const AvcConfig& config, std::span<const std::uint8_t> stsd,
                                     std::span<const std::uint8_t> pps);

}  // namespace capture_core::final_frame_hold
