#pragma once
// The glyph lists of laid-out texts kept between frames: per layout, inks and switches, the
// glyphs of every line already emitted with their last atlas placement, so that painting the
// same text again only recomputes positions and appends quads.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kivra/text/atlas.hpp"
#include "kivra/text/glyph_emit.hpp"

namespace kivra::text::engine {
class Paragraph;
}  // namespace kivra::text::engine

namespace kivra::text::glyph_cache {

struct Key {
  std::uint64_t layout = 0;  // the address of the shared layout
  std::uint64_t ink_hash = 0;
  std::uint8_t switches = 0;
  friend bool operator==(const Key&, const Key&) = default;
};
struct KeyHash {
  std::size_t operator()(const Key& k) const;
};

// 64-bit FNV-1a over the ink levels.
std::uint64_t ink_hash(std::span<const std::uint8_t> inks);

struct Glyph {
  std::uint32_t id = 0;
  float pen_x = 0;  // the glyph's x in the layout, its offset included
  float gx = 0;
  float gy = 0;
  std::uint32_t text_offset = 0;
  atlas::AtlasGlyph placement;
  std::uint16_t run = 0;
  std::uint8_t x_frac = 0;
  std::uint8_t y_frac = 0;
  // 0 unresolved, 1 placed, 2 no ink.
  std::uint8_t state = 0;
  // The whole pixel the glyph last landed on, and the entry's origin generation it was worked
  // out for (0: none): a paint at the same origin reuses it.
  std::int32_t px = 0;
  std::int32_t py = 0;
  std::uint32_t origin_gen = 0;
};

struct RunRecord {
  glyph_emit::RunFont font;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
};

inline constexpr std::uint32_t kUnbuilt = 0xFFFFFFFFU;
inline constexpr std::size_t kMaxRecords = 37449;  // 2 MiB of records
inline constexpr std::uint64_t kBudgetBytes = 8388608;
inline constexpr std::uint64_t kTrimBytes = 6291456;
inline constexpr std::size_t kBudgetEntries = 4096;
inline constexpr std::size_t kTrimEntries = 3072;

struct Entry {
  std::vector<std::uint8_t> inks;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> lines;
  std::vector<Glyph> glyphs;
  std::vector<RunRecord> runs;
  std::vector<std::int16_t> coords;
  std::weak_ptr<const engine::Paragraph> layout;
  std::uint64_t epoch = 0;
  std::uint64_t last_frame = 0;
  float scale = 1;
  bool with_offsets = false;
  // The origin and paint offset of the last paint, and a generation that moves with them.
  std::array<float, 4> origin{};
  std::uint32_t origin_gen = 0;

  // What the entry holds, by its lists' capacities.
  std::uint64_t size() const;
  // Unbuilt slots for `line_count` lines; the lists keep their capacity.
  void reset(std::size_t line_count);
};

struct GlyphCache {
  std::optional<Entry> spare;
  std::unordered_map<Key, Entry, KeyHash> entries;
  std::uint64_t total_bytes = 0;
  std::uint64_t frame = 0;

  // Once per painted frame: entries of dead layouts go (the largest modest one is kept as the
  // spare), then the least recently used while over the byte or count budget.
  void begin_frame();
};

}  // namespace kivra::text::glyph_cache
