#pragma once
// The repeating picture of a final-frame hold for video with reordered frames: reading the slice
// headers of the final group of pictures from the recording, building a new picture parameter
// set and one P picture whose macroblocks are all skipped, and adding that picture to the video
// track as one new sample.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "capture_core/final_frame_hold/boxes.hpp"
#include "capture_core/final_frame_hold/h264.hpp"
#include "capture_core/final_frame_hold/hold_plan.hpp"

namespace capture_core::final_frame_hold::skip_frame {

// One slice header per sample from `first` to `end` (exclusive), each from the sample's first
// slice NAL unit. `sizes` and `offsets` cover every sample of the range; `nal_length_size` is 1,
// 2 or 4.
HoldResult<std::vector<h264::SliceHeader>> read_slice_headers(int fd, std::span<const std::uint32_t> sizes,
                                                              std::span<const std::uint64_t> offsets,
                                                              int nal_length_size, std::span<const h264::Sps> sps,
                                                              std::span<const h264::Pps> pps, std::size_t first,
                                                              std::size_t end);

// A PPS with one active reference, CAVLC, no weights and deblocking control present.
Bytes skip_pps_nal(std::uint32_t pps_id, std::uint32_t sps_id);
// A non-reference P picture that copies the first picture of its list 0, with deblocking off.
Bytes skip_slice_nal(const h264::Sps& sps, std::uint32_t pps_id, const h264::SkipPicture& picture);

// Adds one sample that shows the final frame again until the plan's held media end: its PPS goes
// into `avcC`, its timing and place into the sample tables. Returns the new `mdat` box, whose
// sample is to land at `data_offset` in the file.
HoldResult<Bytes> append_skip_picture(Mp4Box& moov, int fd, const HoldPlan& plan, std::uint64_t data_offset);

}  // namespace capture_core::final_frame_hold::skip_frame
