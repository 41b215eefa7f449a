#pragma once
// The container layer of the final-frame hold: finding the movie box among the top-level boxes of
// a finished MP4, turning it into an editable tree, writing the tree back, and reading and
// changing the header fields that carry durations. Every integer in a box is big-endian; a
// "payload" is a box's bytes after its 8- or 16-byte header.

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "capture_core/final_frame_hold/bytes.hpp"
#include "capture_core/final_frame_hold/error.hpp"

namespace capture_core::final_frame_hold {

// A four-character code as the 32-bit number its bytes spell, most significant first.
constexpr std::uint32_t fourcc(const char (&code)[5]) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}

// One node of the box tree. Its size is never stored: writing the tree computes it.
struct Mp4Box {
  std::uint32_t fourcc = 0;
  bool large_header = false;  // read with the 16-byte header form, and written with it again
  std::variant<Bytes, std::vector<Mp4Box>> content;  // payload of a leaf, or children

  bool is_container() const { return content.index() == 1; }
  Bytes* payload() { return std::get_if<Bytes>(&content); }
  const Bytes* payload() const { return std::get_if<Bytes>(&content); }
  std::vector<Mp4Box>* children() { return std::get_if<std::vector<Mp4Box>>(&content); }
  const std::vector<Mp4Box>* children() const { return std::get_if<std::vector<Mp4Box>>(&content); }
};

struct MoovScan {
  Bytes moov;  // the whole movie box, header included
  std::uint64_t file_length = 0;
  std::uint64_t moov_offset = 0;
  bool moov_is_last = false;  // the movie box ends exactly at the end of the file
};

// The movie box and the final group of pictures are each held in memory whole, up to this size.
inline constexpr std::uint64_t kMaxHeldBytes = 268'435'456;
// Real recordings nest boxes five levels deep; a damaged movie box could nest them until the
// stack runs out, so nesting beyond this fails as "box nesting".
inline constexpr int kMaxBoxDepth = 64;

// Opens the recording read-only and finds its one movie box.
HoldResult<MoovScan> scan_top_level(const std::filesystem::path& path);
// A run of boxes. Not nested (the movie box's bytes) demands exactly one box; nested (a
// container's body) accepts any number.
HoldResult<std::vector<Mp4Box>> parse_boxes(std::span<const std::uint8_t> bytes, bool nested);
Bytes serialize_boxes(const std::vector<Mp4Box>& boxes);

Mp4Box* find_child(Mp4Box& node, std::uint32_t code);
const Mp4Box* find_child(const Mp4Box& node, std::uint32_t code);
// The payload of the last box of the path below `node`; none when a box is missing or the last one
// is a container.
Bytes* find_path(Mp4Box& node, std::initializer_list<std::uint32_t> path);
const Bytes* find_path(const Mp4Box& node, std::initializer_list<std::uint32_t> path);
std::optional<Bytes> child_payload_copy(const Mp4Box& stbl, std::uint32_t code);

struct TimescaleAndDuration {
  std::uint32_t timescale = 0;
  std::uint64_t duration = 0;
};
// `mvhd` and `mdhd`.
HoldResult<TimescaleAndDuration> read_timescale_and_duration(std::span<const std::uint8_t> payload);
HoldResult<void> write_duration(Bytes& payload, std::uint64_t value);
// `tkhd`.
HoldResult<std::uint64_t> read_track_duration(std::span<const std::uint8_t> payload);
HoldResult<void> write_track_duration(Bytes& payload, std::uint64_t value);
// `hdlr`; none for a payload too short to hold the handler type.
std::optional<std::uint32_t> handler_type(std::span<const std::uint8_t> payload);

struct EditEntry {
  std::uint64_t segment_duration = 0;
  std::int64_t media_time = 0;
  std::uint32_t media_rate = 0;
};
inline constexpr std::uint32_t kPlainPlayback = 0x00010000;
HoldResult<std::vector<EditEntry>> parse_edit_list(std::span<const std::uint8_t> payload);
HoldResult<void> set_last_edit_duration(Bytes& payload, std::uint64_t value);
// `cslg`.
HoldResult<void> extend_composition_end(Bytes& payload, std::uint64_t hold);
HoldResult<void> widen_composition_range(Bytes& payload, std::int64_t offset, std::int64_t end);

}  // namespace capture_core::final_frame_hold
