#include "capture_core/final_frame_hold/sample_tables.hpp"

#include <limits>

namespace capture_core::final_frame_hold {

namespace {

constexpr std::uint32_t kMaxCount = std::numeric_limits<std::uint32_t>::max();

// A full box's table: `count` entries of `entry` bytes from `first`, each of whose first `used`
// bytes must lie within the payload.
struct Table {
  std::span<const std::uint8_t> payload;
  std::uint32_t count = 0;
  std::size_t first = 8;
  std::size_t entry = 0;

  std::size_t at(std::size_t i) const { return first + i * entry; }
};

HoldResult<Table> read_table(std::span<const std::uint8_t> payload, std::size_t least, std::size_t count_at,
                             std::size_t first, std::size_t entry, std::size_t used) {
  if (payload.size() < least) return malformed("truncated box field");
  Table table{payload, get_u32(payload, count_at), first, entry};
  if (table.count > 0 && (payload.size() < first + used || (payload.size() - first - used) / entry < table.count - 1)) {
    return malformed("truncated box field");
  }
  return table;
}

HoldResult<void> grow_count(Bytes& payload, std::size_t at) {
  const std::uint32_t count = get_u32(payload, at);
  if (count == kMaxCount) return duration_overflow();
  put_be(payload, at, count + 1, 4);
  return {};
}

const Mp4Box* sample_table_of(const Mp4Box& trak) {
  const Mp4Box* mdia = find_child(trak, fourcc("mdia"));
  const Mp4Box* minf = mdia ? find_child(*mdia, fourcc("minf")) : nullptr;
  return minf ? find_child(*minf, fourcc("stbl")) : nullptr;
}

}  // namespace

HoldResult<std::vector<std::uint64_t>> read_chunk_offsets(const Mp4Box& stbl) {
  const bool narrow = find_child(stbl, fourcc("stco")) != nullptr;
  const Mp4Box* box = find_child(stbl, narrow ? fourcc("stco") : fourcc("co64"));
  if (box == nullptr || box->payload() == nullptr) return malformed("missing stco");
  const int width = narrow ? 4 : 8;
  const Table table = BASE_TRY(read_table(*box->payload(), 8, 4, 8, width, width));
  std::vector<std::uint64_t> offsets(table.count);
  for (std::size_t i = 0; i < table.count; ++i) offsets[i] = get_be(table.payload, table.at(i), width);
  return offsets;
}

HoldResult<std::vector<std::uint32_t>> read_sample_sizes(const Mp4Box& stbl) {
  const Mp4Box* box = find_child(stbl, fourcc("stsz"));
  if (box == nullptr || box->payload() == nullptr) return malformed("missing stsz");
  const Bytes& payload = *box->payload();
  if (payload.size() < 12) return malformed("truncated box field");
  const std::uint32_t constant = get_u32(payload, 4);
  if (constant != 0) return std::vector<std::uint32_t>(get_u32(payload, 8), constant);
  const Table table = BASE_TRY(read_table(payload, 12, 8, 12, 4, 4));
  std::vector<std::uint32_t> sizes(table.count);
  for (std::size_t i = 0; i < table.count; ++i) sizes[i] = get_u32(payload, table.at(i));
  return sizes;
}

HoldResult<SampleTimes> sample_times(std::span<const std::uint8_t> stts, std::span<const std::uint8_t> ctts,
                                     std::size_t sample_count) {
  SampleTimes times;
  const Table deltas = BASE_TRY(read_table(stts, 8, 4, 8, 8, 8));
  times.decode_durations.reserve(sample_count);
  for (std::size_t i = 0; i < deltas.count; ++i) {
    const std::uint32_t count = get_u32(stts, deltas.at(i));
    const std::uint32_t delta = get_u32(stts, deltas.at(i) + 4);
    if (count > sample_count - times.decode_durations.size()) return malformed("stts sample count");
    times.decode_durations.insert(times.decode_durations.end(), count, delta);
  }
  if (times.decode_durations.size() != sample_count) return malformed("stts sample count");

  const Table offsets = BASE_TRY(read_table(ctts, 8, 4, 8, 8, 8));
  times.presentation_times.reserve(sample_count);
  std::int64_t decode_time = 0;
  for (std::size_t i = 0; i < offsets.count; ++i) {
    const std::uint32_t count = get_u32(ctts, offsets.at(i));
    const auto offset = static_cast<std::int32_t>(get_u32(ctts, offsets.at(i) + 4));
    if (count > sample_count - times.presentation_times.size()) return malformed("ctts sample count");
    for (std::uint32_t k = 0; k < count; ++k) {
      times.presentation_times.push_back(decode_time + offset);
      decode_time += times.decode_durations[times.presentation_times.size() - 1];
    }
  }
  if (times.presentation_times.size() != sample_count) return malformed("ctts sample count");
  for (std::uint32_t duration : times.decode_durations) times.total_decode_duration += duration;
  return times;
}

HoldResult<std::size_t> final_presented_sample(std::span<const std::int64_t> presentation_times) {
  if (presentation_times.empty()) return malformed("empty video track");
  std::size_t best = 0;
  std::size_t ties = 0;
  for (std::size_t i = 0; i < presentation_times.size(); ++i) {
    if (presentation_times[i] > presentation_times[best]) {
      best = i;
      ties = 1;
    } else if (presentation_times[i] == presentation_times[best]) {
      best = i;
      ++ties;
    }
  }
  if (ties > 1) return malformed("two frames share a presentation time");
  return best;
}

HoldResult<std::size_t> last_sync_sample(const std::optional<Bytes>& stss, std::size_t sample_count) {
  if (!stss) return unsupported("every sample is a sync sample");
  if (stss->size() < 8) return malformed("truncated box field");
  const std::uint32_t count = get_u32(*stss, 4);
  if (count == 0) return malformed("stss");
  if ((stss->size() - 8) / 4 < count) return malformed("truncated box field");
  const std::uint32_t number = get_u32(*stss, 8 + 4 * static_cast<std::size_t>(count - 1));
  if (number < 1 || number > sample_count) return malformed("stss");
  return std::size_t{number - 1};
}

HoldResult<std::vector<std::uint64_t>> sample_offsets(std::span<const std::uint8_t> stsc,
                                                      std::span<const std::uint64_t> chunk_offsets,
                                                      std::span<const std::uint32_t> sample_sizes) {
  const Table runs = BASE_TRY(read_table(stsc, 8, 4, 8, 12, 8));
  std::vector<std::uint64_t> offsets;
  offsets.reserve(sample_sizes.size());
  for (std::size_t position = 0; position < chunk_offsets.size(); ++position) {
    const std::uint64_t chunk = position + 1;
    if (chunk > kMaxCount) return duration_overflow();
    std::optional<std::uint32_t> per_chunk;
    for (std::size_t i = runs.count; i-- > 0;) {
      if (get_u32(stsc, runs.at(i)) <= chunk) {
        per_chunk = get_u32(stsc, runs.at(i) + 4);
        break;
      }
    }
    if (!per_chunk) return malformed("stsc");
    std::uint64_t at = chunk_offsets[position];
    for (std::uint32_t k = 0; k < *per_chunk; ++k) {
      if (offsets.size() == sample_sizes.size()) return malformed("stsc sample count");
      offsets.push_back(at);
      if (__builtin_add_overflow(at, std::uint64_t{sample_sizes[offsets.size() - 1]}, &at)) return duration_overflow();
    }
  }
  if (offsets.size() < sample_sizes.size()) return malformed("stsc sample count");
  return offsets;
}

HoldResult<MediaEnd> media_presentation_end(const Mp4Box& trak) {
  const Mp4Box* stbl = sample_table_of(trak);
  const Mp4Box* stts_box = stbl ? find_child(*stbl, fourcc("stts")) : nullptr;
  if (stts_box == nullptr || stts_box->payload() == nullptr) return malformed("missing stts");
  const Bytes& stts = *stts_box->payload();
  const Table deltas = BASE_TRY(read_table(stts, 8, 4, 8, 8, 8));
  std::uint64_t samples = 0;
  for (std::size_t i = 0; i < deltas.count; ++i) samples += get_u32(stts, deltas.at(i));

  // The composition offsets, walked beside the decode times; a table that covers fewer samples
  // leaves the rest at offset 0.
  std::optional<Table> offsets;
  const Mp4Box* ctts_box = find_child(*stbl, fourcc("ctts"));
  if (ctts_box != nullptr && ctts_box->payload() != nullptr) {
    offsets = BASE_TRY(read_table(*ctts_box->payload(), 8, 4, 8, 8, 8));
    std::uint64_t covered = 0;
    for (std::size_t i = 0; i < offsets->count; ++i) covered += get_u32(offsets->payload, offsets->at(i));
    if (covered > samples) return malformed("ctts sample count");
  }
  if (samples == 0) return malformed("empty video track");

  std::size_t offset_entry = 0;
  std::uint32_t offset_left = 0;
  std::int64_t decode_time = 0;
  std::int64_t best_time = 0;
  std::int64_t best_end = 0;
  std::optional<std::int64_t> before_last_max;  // the largest presentation time before the current sample
  std::int64_t last_time = 0;
  std::uint64_t index = 0;
  for (std::size_t i = 0; i < deltas.count; ++i) {
    const std::uint32_t count = get_u32(stts, deltas.at(i));
    const std::uint32_t delta = get_u32(stts, deltas.at(i) + 4);
    for (std::uint32_t k = 0; k < count; ++k, ++index) {
      std::int64_t offset = 0;
      while (offsets && offset_left == 0 && offset_entry < offsets->count) {
        offset_left = get_u32(offsets->payload, offsets->at(offset_entry));
        ++offset_entry;
      }
      if (offset_left > 0) {
        offset = static_cast<std::int32_t>(get_u32(offsets->payload, offsets->at(offset_entry - 1) + 4));
        --offset_left;
      }
      std::int64_t presented = 0;
      std::int64_t end = 0;
      if (__builtin_add_overflow(decode_time, offset, &presented) ||
          __builtin_add_overflow(presented, std::int64_t{delta}, &end)) {
        return duration_overflow();
      }
      if (index > 0) before_last_max = std::max(before_last_max.value_or(last_time), last_time);
      if (index == 0 || presented >= best_time) {
        best_time = presented;
        best_end = end;
      }
      last_time = presented;
      if (__builtin_add_overflow(decode_time, std::int64_t{delta}, &decode_time)) return duration_overflow();
    }
  }
  if (best_end < 0) return malformed("negative presentation time");
  return MediaEnd{best_end, before_last_max.has_value() && *before_last_max >= last_time};
}

HoldResult<void> append_time_entry(Bytes& table, std::uint32_t value) {
  if (table.size() < 8) return malformed("truncated box field");
  const std::uint32_t count = get_u32(table, 4);
  if (table.size() != 8 + 8 * std::uint64_t{count}) return malformed("time table length");
  if (count > 0 && get_u32(table, table.size() - 4) == value) return grow_count(table, table.size() - 8);
  BASE_TRY(grow_count(table, 4));
  append_be(table, 1, 4);
  append_be(table, value, 4);
  return {};
}

HoldResult<void> extend_last_sample(Bytes& stts, std::uint64_t hold) {
  const Table deltas = BASE_TRY(read_table(stts, 8, 4, 8, 8, 8));
  if (deltas.count == 0) return malformed("empty stts");
  const std::size_t last = deltas.at(deltas.count - 1);
  const std::uint32_t count = get_u32(stts, last);
  const std::uint64_t delta = get_u32(stts, last + 4);
  if (hold > kMaxCount || delta + hold > kMaxCount) return duration_overflow();
  Bytes rebuilt(stts.begin(), stts.begin() + static_cast<std::ptrdiff_t>(last));
  std::uint64_t entries = deltas.count;
  if (count > 1) {
    append_be(rebuilt, count - 1, 4);
    append_be(rebuilt, delta, 4);
    ++entries;
  }
  if (entries > kMaxCount) return duration_overflow();
  append_be(rebuilt, 1, 4);
  append_be(rebuilt, delta + hold, 4);
  put_be(rebuilt, 4, entries, 4);
  stts = std::move(rebuilt);
  return {};
}

HoldResult<void> append_sample_size(Bytes& stsz, std::uint32_t size) {
  if (stsz.size() < 12) return malformed("truncated box field");
  const std::uint32_t constant = get_u32(stsz, 4);
  const std::uint32_t count = get_u32(stsz, 8);
  if (constant == 0) {
    if (stsz.size() != 12 + 4 * std::uint64_t{count}) return malformed("stsz length");
    if (count == kMaxCount) return duration_overflow();
    append_be(stsz, size, 4);
  } else if (constant != size) {
    return unsupported("constant sample size");
  }
  return grow_count(stsz, 8);
}

HoldResult<void> append_chunk(Mp4Box& stbl, std::uint64_t data_offset) {
  Mp4Box* box = find_child(stbl, fourcc("stco"));
  if (box == nullptr) box = find_child(stbl, fourcc("co64"));
  if (box == nullptr) return malformed("missing stco");
  if (box->payload() == nullptr) return malformed("stco");
  Bytes& table = *box->payload();
  const bool narrow = box->fourcc == fourcc("stco");
  if (table.size() < 8) return malformed("truncated box field");
  const std::uint32_t count = get_u32(table, 4);
  if (table.size() != 8 + std::uint64_t{count} * (narrow ? 4 : 8)) return malformed("chunk offset table length");
  if (count == kMaxCount) return duration_overflow();
  if (narrow && data_offset <= kMaxCount) {
    append_be(table, data_offset, 4);
  } else if (narrow) {
    // The new chunk lies beyond what 32-bit offsets reach: the whole table becomes `co64`.
    Bytes wide(table.begin(), table.begin() + 8);
    for (std::size_t i = 0; i < count; ++i) append_be(wide, get_u32(table, 8 + 4 * i), 8);
    append_be(wide, data_offset, 8);
    table = std::move(wide);
    box->fourcc = fourcc("co64");
  } else {
    append_be(table, data_offset, 8);
  }
  BASE_TRY(grow_count(table, 4));

  Mp4Box* stsc_box = find_child(stbl, fourcc("stsc"));
  if (stsc_box == nullptr || stsc_box->payload() == nullptr) return malformed("missing sample table");
  Bytes& stsc = *stsc_box->payload();
  if (stsc.size() < 8) return malformed("truncated box field");
  const std::uint32_t runs = get_u32(stsc, 4);
  if (runs == 0 || stsc.size() != 8 + 12 * std::uint64_t{runs}) return malformed("stsc length");
  const std::size_t last = 8 + 12 * static_cast<std::size_t>(runs - 1);
  if (get_u32(stsc, last + 4) == 1) return {};
  const std::uint32_t description = get_u32(stsc, last + 8);
  BASE_TRY(grow_count(stsc, 4));
  append_be(stsc, std::uint64_t{count} + 1, 4);
  append_be(stsc, 1, 4);
  append_be(stsc, description, 4);
  return {};
}

HoldResult<void> replace_sample_description(Mp4Box& stbl, Bytes stsd) {
  Mp4Box* box = find_child(stbl, fourcc("stsd"));
  if (box == nullptr || box->payload() == nullptr) return malformed("missing sample table");
  *box->payload() = std::move(stsd);
  return {};
}

HoldResult<AvcLocation> locate_avc_config(std::span<const std::uint8_t> stsd) {
  if (stsd.size() < 8) return malformed("truncated box field");
  if (get_u32(stsd, 4) != 1) return unsupported("multiple sample descriptions");
  if (stsd.size() < 12) return malformed("truncated box field");
  const std::uint64_t entry_size = get_u32(stsd, 8);
  if (entry_size < 86 || entry_size > stsd.size() - 8) return malformed("stsd entry");
  const std::uint32_t format = get_u32(stsd, 12);
  if (format != fourcc("avc1") && format != fourcc("avc3")) return unsupported("video is not H.264");
  const auto entry = stsd.subspan(8, static_cast<std::size_t>(entry_size));
  std::size_t at = 86;
  while (true) {
    if (at + 8 > entry.size()) return malformed("missing avcC");
    const std::uint64_t size = get_u32(entry, at);
    if (size < 8 || size > entry.size() - at) return malformed("sample entry box");
    if (get_u32(entry, at + 4) == fourcc("avcC")) {
      const auto body = entry.subspan(at + 8, static_cast<std::size_t>(size) - 8);
      return AvcLocation{Bytes(body.begin(), body.end()), 8 + at, 8 + at + static_cast<std::size_t>(size)};
    }
    at += static_cast<std::size_t>(size);
  }
}

HoldResult<AvcConfig> parse_avc_config(std::span<const std::uint8_t> avcc) {
  if (avcc.size() <= 5) return malformed("avcC");
  AvcConfig config;
  config.nal_length_size = (avcc[4] & 3) + 1;
  if (config.nal_length_size == 3) return malformed("avcC NAL length size");
  std::size_t at = 6;
  auto read_sets = [&](std::size_t count, std::vector<Bytes>& into) -> HoldResult<void> {
    for (std::size_t i = 0; i < count; ++i) {
      if (avcc.size() - at < 2) return malformed("avcC parameter set");
      const std::size_t length = static_cast<std::size_t>(get_be(avcc, at, 2));
      at += 2;
      if (avcc.size() - at < length) return malformed("avcC parameter set");
      into.emplace_back(avcc.begin() + static_cast<std::ptrdiff_t>(at),
                        avcc.begin() + static_cast<std::ptrdiff_t>(at + length));
      at += length;
    }
    return {};
  };
  BASE_TRY(read_sets(avcc[5] & 0x1F, config.sps));
  if (at >= avcc.size()) return malformed("avcC");
  config.pps_count_at = at;
  const std::size_t pps_count = avcc[at++];
  BASE_TRY(read_sets(pps_count, config.pps));
  config.pps_end = at;
  if (config.sps.empty() || config.pps.empty()) return malformed("avcC parameter sets");
  return config;
}

HoldResult<Bytes> append_pps_to_stsd(const AvcConfig& config, std::span<const std::uint8_t> stsd,
                                     std::span<const std::uint8_t> pps) {
  if (config.pps.size() >= 255) return unsupported("too many picture parameter sets");
  if (pps.size() >= 65536) return duration_overflow();
  const std::size_t insert_at = config.box_offset + 8 + config.pps_end;
  const std::size_t count_at = config.box_offset + 8 + config.pps_count_at;
  if (insert_at > stsd.size() || count_at >= stsd.size() || config.box_offset + 4 > stsd.size()) {
    return malformed("truncated box field");
  }
  Bytes grown(stsd.begin(), stsd.begin() + static_cast<std::ptrdiff_t>(insert_at));
  append_be(grown, pps.size(), 2);
  grown.insert(grown.end(), pps.begin(), pps.end());
  grown.insert(grown.end(), stsd.begin() + static_cast<std::ptrdiff_t>(insert_at), stsd.end());
  grown[count_at] = static_cast<std::uint8_t>(config.pps.size() + 1);
  const std::uint64_t added = pps.size() + 2;
  for (std::size_t size_at : {config.box_offset, std::size_t{8}}) {
    if (grown.size() < size_at + 4 || grown.size() < 12) return malformed("truncated box field");
    const std::uint64_t size = get_u32(grown, size_at) + added;
    if (size > kMaxCount) return duration_overflow();
    put_be(grown, size_at, size, 4);
  }
  return grown;
}

}  // namespace capture_core::final_frame_hold
