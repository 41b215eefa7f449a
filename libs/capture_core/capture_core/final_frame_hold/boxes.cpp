#include "capture_core/final_frame_hold/boxes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string>

#include "base/file.hpp"
#include "capture_core/final_frame_hold/file_access.hpp"

namespace capture_core::final_frame_hold {

namespace {

constexpr std::uint32_t kContainers[] = {fourcc("moov"), fourcc("trak"), fourcc("mdia"),
                                         fourcc("minf"), fourcc("stbl"), fourcc("edts")};

bool is_container_code(std::uint32_t code) {
  return std::find(std::begin(kContainers), std::end(kContainers), code) != std::end(kContainers);
}

HoldResult<std::vector<Mp4Box>> parse_run(std::span<const std::uint8_t> bytes, int depth) {
  if (depth > kMaxBoxDepth) return malformed("box nesting");
  std::vector<Mp4Box> boxes;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t remaining = bytes.size() - at;
    if (remaining < 8) return malformed("truncated box");
    std::uint64_t size = get_u32(bytes, at);
    Mp4Box box;
    box.fourcc = get_u32(bytes, at + 4);
    std::size_t header = 8;
    if (size == 0) {
      size = remaining;
    } else if (size == 1) {
      if (remaining < 16) return malformed("truncated box field");
      size = get_u64(bytes, at + 8);
      header = 16;
      box.large_header = true;
    }
    if (size > remaining || size < header) return malformed("box size");
    const auto body = bytes.subspan(at + header, static_cast<std::size_t>(size) - header);
    if (is_container_code(box.fourcc)) {
      box.content = BASE_TRY(parse_run(body, depth + 1));
    } else {
      box.content = Bytes(body.begin(), body.end());
    }
    boxes.push_back(std::move(box));
    at += static_cast<std::size_t>(size);
  }
  return boxes;
}

void serialize_into(const std::vector<Mp4Box>& boxes, Bytes& out) {
  for (const Mp4Box& box : boxes) {
    const std::size_t start = out.size();
    // The header's size is not known before the body is written: reserve the short form and
    // widen it afterwards when the body needs the long one.
    out.resize(start + 8);
    if (const auto* children = box.children()) {
      serialize_into(*children, out);
    } else {
      out.insert(out.end(), box.payload()->begin(), box.payload()->end());
    }
    const std::uint64_t body = out.size() - start - 8;
    if (body > 0xFFFFFFF7ULL || box.large_header) {
      out.insert(out.begin() + static_cast<std::ptrdiff_t>(start + 8), 8, 0);
      put_be(out, start, 1, 4);
      put_be(out, start + 4, box.fourcc, 4);
      put_be(out, start + 8, body + 16, 8);
    } else {
      put_be(out, start, body + 8, 4);
      put_be(out, start + 4, box.fourcc, 4);
    }
  }
}

template <class Node>
auto* find_child_in(Node& node, std::uint32_t code) {
  auto* children = node.children();
  decltype(&(*children)[0]) found = nullptr;
  if (children == nullptr) return found;
  for (auto& child : *children) {
    if (child.fourcc == code) return &child;
  }
  return found;
}

template <class Node>
auto* find_path_in(Node& node, std::initializer_list<std::uint32_t> path) {
  Node* at = &node;
  for (std::uint32_t code : path) {
    at = find_child_in(*at, code);
    if (at == nullptr) return decltype(node.payload())(nullptr);
  }
  return at->payload();
}

bool version_1(std::span<const std::uint8_t> payload) { return !payload.empty() && payload[0] == 1; }

HoldResult<void> need(std::span<const std::uint8_t> payload, std::size_t least) {
  if (payload.size() < least) return malformed("truncated box field");
  return {};
}

}  // namespace

HoldResult<MoovScan> scan_top_level(const std::filesystem::path& path) {
  auto opened = base::file::open(path, O_RDONLY);
  if (!opened) return io_error(opened.error());
  const int fd = opened->get();
  struct stat info{};
  if (::fstat(fd, &info) != 0) return io_error("could not read the metadata of " + path.string(), errno);
  const auto length = static_cast<std::uint64_t>(info.st_size);
  if (length == 0) return malformed("missing movie header");

  std::optional<std::uint64_t> moov_at;
  std::uint64_t moov_size = 0;
  std::uint64_t at = 0;
  while (at < length) {
    const std::uint64_t remaining = length - at;
    if (remaining < 8) return malformed("truncated top-level box");
    std::uint8_t head[16];
    const auto head_size = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, 16));
    BASE_TRY(read_exact_at(fd, std::span(head, head_size), at));
    std::uint64_t size = get_u32(head, 0);
    const std::uint32_t code = get_u32(head, 4);
    if (size == 0) {
      if (code != fourcc("moov")) return unsupported("open-ended box");
      size = remaining;
    } else if (size == 1) {
      if (remaining < 16) return malformed("truncated large box header");
      size = get_u64(head, 8);
    }
    if (size < 8 || size > remaining) return malformed("top-level box size");
    if (code == fourcc("moov")) {
      if (moov_at) return malformed("multiple movie headers");
      moov_at = at;
      moov_size = size;
    } else if (code == fourcc("moof")) {
      return unsupported("fragmented movie");
    }
    at += size;
  }
  if (!moov_at) return malformed("missing movie header");
  if (moov_size > kMaxHeldBytes) return unsupported("oversized movie header");

  MoovScan scan;
  scan.moov.assign(static_cast<std::size_t>(moov_size), 0);
  BASE_TRY(read_exact_at(fd, scan.moov, *moov_at));
  scan.file_length = length;
  scan.moov_offset = *moov_at;
  scan.moov_is_last = *moov_at + moov_size == length;
  return scan;
}

HoldResult<std::vector<Mp4Box>> parse_boxes(std::span<const std::uint8_t> bytes, bool nested) {
  auto boxes = BASE_TRY(parse_run(bytes, 0));
  if (!nested && boxes.size() != 1) return malformed("movie header");
  return boxes;
}

Bytes serialize_boxes(const std::vector<Mp4Box>& boxes) {
  Bytes out;
  serialize_into(boxes, out);
  return out;
}

Mp4Box* find_child(Mp4Box& node, std::uint32_t code) { return find_child_in(node, code); }
const Mp4Box* find_child(const Mp4Box& node, std::uint32_t code) { return find_child_in(node, code); }
Bytes* find_path(Mp4Box& node, std::initializer_list<std::uint32_t> path) { return find_path_in(node, path); }
const Bytes* find_path(const Mp4Box& node, std::initializer_list<std::uint32_t> path) {
  return find_path_in(node, path);
}

std::optional<Bytes> child_payload_copy(const Mp4Box& stbl, std::uint32_t code) {
  const Mp4Box* child = find_child(stbl, code);
  if (child == nullptr || child->payload() == nullptr) return std::nullopt;
  return *child->payload();
}

HoldResult<TimescaleAndDuration> read_timescale_and_duration(std::span<const std::uint8_t> payload) {
  if (version_1(payload)) {
    BASE_TRY(need(payload, 32));
    return TimescaleAndDuration{get_u32(payload, 20), get_u64(payload, 24)};
  }
  BASE_TRY(need(payload, 20));
  return TimescaleAndDuration{get_u32(payload, 12), get_u32(payload, 16)};
}

HoldResult<void> write_duration(Bytes& payload, std::uint64_t value) {
  if (version_1(payload)) {
    BASE_TRY(need(payload, 32));
    put_be(payload, 24, value, 8);
    return {};
  }
  if (value > std::numeric_limits<std::uint32_t>::max()) return duration_overflow();
  BASE_TRY(need(payload, 20));
  put_be(payload, 16, value, 4);
  return {};
}

HoldResult<std::uint64_t> read_track_duration(std::span<const std::uint8_t> payload) {
  if (version_1(payload)) {
    BASE_TRY(need(payload, 36));
    return get_u64(payload, 28);
  }
  BASE_TRY(need(payload, 24));
  return std::uint64_t{get_u32(payload, 20)};
}

HoldResult<void> write_track_duration(Bytes& payload, std::uint64_t value) {
  if (version_1(payload)) {
    BASE_TRY(need(payload, 36));
    put_be(payload, 28, value, 8);
    return {};
  }
  if (value > std::numeric_limits<std::uint32_t>::max()) return duration_overflow();
  BASE_TRY(need(payload, 24));
  put_be(payload, 20, value, 4);
  return {};
}

std::optional<std::uint32_t> handler_type(std::span<const std::uint8_t> payload) {
  if (payload.size() < 12) return std::nullopt;
  return get_u32(payload, 8);
}

HoldResult<std::vector<EditEntry>> parse_edit_list(std::span<const std::uint8_t> payload) {
  BASE_TRY(need(payload, 8));
  const bool wide = version_1(payload);
  const std::uint32_t count = get_u32(payload, 4);
  const std::size_t entry = wide ? 20 : 12;
  if ((payload.size() - 8) / entry < count) return malformed("truncated box field");
  std::vector<EditEntry> entries;
  entries.reserve(count);
  for (std::size_t i = 0, at = 8; i < count; ++i, at += entry) {
    if (wide) {
      entries.push_back({get_u64(payload, at), static_cast<std::int64_t>(get_u64(payload, at + 8)),
                         get_u32(payload, at + 16)});
    } else {
      entries.push_back({get_u32(payload, at), static_cast<std::int32_t>(get_u32(payload, at + 4)),
                         get_u32(payload, at + 8)});
    }
  }
  return entries;
}

HoldResult<void> set_last_edit_duration(Bytes& payload, std::uint64_t value) {
  const bool wide = version_1(payload);
  if (!wide && value > std::numeric_limits<std::uint32_t>::max()) return duration_overflow();
  if (payload.empty()) return malformed("elst");
  BASE_TRY(need(payload, 8));
  const std::uint32_t count = get_u32(payload, 4);
  if (count == 0) return malformed("elst");
  const std::size_t entry = wide ? 20 : 12;
  const std::uint64_t at = 8 + static_cast<std::uint64_t>(count - 1) * entry;
  BASE_TRY(need(payload, at + (wide ? 8 : 4)));
  put_be(payload, at, value, wide ? 8 : 4);
  return {};
}

HoldResult<void> extend_composition_end(Bytes& payload, std::uint64_t hold) {
  if (version_1(payload)) {
    BASE_TRY(need(payload, 44));
    const auto end = static_cast<std::int64_t>(get_u64(payload, 36));
    std::int64_t grown = 0;
    if (hold > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
        __builtin_add_overflow(end, static_cast<std::int64_t>(hold), &grown)) {
      return duration_overflow();
    }
    put_be(payload, 36, static_cast<std::uint64_t>(grown), 8);
    return {};
  }
  BASE_TRY(need(payload, 24));
  const std::int64_t grown = static_cast<std::int32_t>(get_u32(payload, 20)) + static_cast<std::int64_t>(hold);
  if (hold > std::numeric_limits<std::uint32_t>::max() || grown > std::numeric_limits<std::int32_t>::max()) {
    return duration_overflow();
  }
  put_be(payload, 20, static_cast<std::uint64_t>(grown), 4);
  return {};
}

HoldResult<void> widen_composition_range(Bytes& payload, std::int64_t offset, std::int64_t end) {
  if (version_1(payload)) {
    BASE_TRY(need(payload, 44));
    const auto least = static_cast<std::int64_t>(get_u64(payload, 12));
    const auto greatest = static_cast<std::int64_t>(get_u64(payload, 20));
    const auto old_end = static_cast<std::int64_t>(get_u64(payload, 36));
    put_be(payload, 12, static_cast<std::uint64_t>(std::min(least, offset)), 8);
    put_be(payload, 20, static_cast<std::uint64_t>(std::max(greatest, offset)), 8);
    put_be(payload, 36, static_cast<std::uint64_t>(std::max(old_end, end)), 8);
    return {};
  }
  BASE_TRY(need(payload, 24));
  const std::int64_t least = static_cast<std::int32_t>(get_u32(payload, 8));
  const std::int64_t greatest = static_cast<std::int32_t>(get_u32(payload, 12));
  const std::int64_t old_end = static_cast<std::int32_t>(get_u32(payload, 20));
  put_be(payload, 8, static_cast<std::uint64_t>(std::min(least, offset)), 4);
  put_be(payload, 12, static_cast<std::uint64_t>(std::max(greatest, offset)), 4);
  if (end > std::numeric_limits<std::int32_t>::max()) return duration_overflow();
  put_be(payload, 20, static_cast<std::uint64_t>(std::max(old_end, end)), 4);
  return {};
}

}  // namespace capture_core::final_frame_hold
