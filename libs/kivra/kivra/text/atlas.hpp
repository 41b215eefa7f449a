#pragma once
// The glyph atlas of one text system: the coverage masks of the glyphs a window draws, shelf-packed
// with one-pixel gutters into 2048 × 2048 one-byte pages that the renderer mirrors into textures.
// Pages are recycled oldest first when all are full, and extra pages come and go with the area
// the last frame drew.

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "kivra/render/renderer.hpp"

namespace kivra::text::atlas {

inline constexpr std::uint32_t kPageSize = 2048;
inline constexpr std::size_t kMaxExtraPages = 7;

// A mask's place: top-left inside its page, its size, and the bearings the rasteriser gave (the
// mask's left edge `left` pixels right of the pen, its top edge `top` pixels above the baseline).
struct AtlasGlyph {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::uint16_t page = 0;
  friend bool operator==(const AtlasGlyph&, const AtlasGlyph&) = default;
};

// One drawable glyph: its mask's box in target pixels and its place in the atlas (v carries the
// page: row + 2048 × page), the byte offset of its grapheme when asked for, and its ink index (0 the
// text's colour, k the flattened span k - 1).
struct GlyphQuad {
  float x = 0.0F;
  float y = 0.0F;
  float w = 0.0F;
  float h = 0.0F;
  float u = 0.0F;
  float v = 0.0F;
  std::uint32_t text_offset = 0;
  std::uint32_t image = 0;
  std::uint16_t brush = 0;
};

// What identifies one rasterised mask: the face, the glyph, the pixel size, the subpixel phase
// (x in 1/60 px, y in 1/4 px), the emboldening, the rendering switches and the synthetic slant.
struct GlyphKey {
  std::uint64_t blob_id = 0;
  std::uint32_t face_index = 0;
  std::uint32_t glyph = 0;
  std::uint32_t size_bits = 0;
  std::uint64_t coords_hash = 0;
  std::uint8_t x_frac = 0;
  std::uint8_t y_frac = 0;
  std::uint32_t embolden_bits = 0;
  std::uint8_t switches = 0;
  std::uint8_t oblique = 0;
  friend bool operator==(const GlyphKey&, const GlyphKey&) = default;
};
struct GlyphKeyHash {
  std::size_t operator()(const GlyphKey& k) const;
};

// An icon at one pixel size; the icon is known by a digest of its definition (`icon::atlas_key`).
// Not by its address: views make icons anew each turn, and one made where a freed one lived
// would be drawn with the other's mask.
struct IconKey {
  std::uint64_t icon = 0;
  std::uint32_t size = 0;
  friend bool operator==(const IconKey&, const IconKey&) = default;
};
struct IconKeyHash {
  std::size_t operator()(const IconKey& k) const;
};

// The packer's state of one page; its pixels and dirty rows are the renderer's page record.
struct PageState {
  std::uint64_t generation = 0;
  std::uint32_t cursor_x = 1;
  std::uint32_t cursor_y = 1;
  std::uint32_t row_height = 0;
  std::uint32_t area_used = 0;
  bool used_last_frame = false;
  bool used_this_frame = false;
  bool full = false;
  bool empty() const { return cursor_x <= 1 && cursor_y <= 1 && row_height == 0; }
};

class Atlas {
 public:
  Atlas();

  // Room for a w × h mask (h rows of w bytes), written with its gutters; none when the mask is
  // empty, wider or taller than 2046, or every page is taken this frame and none may be added.
  std::optional<AtlasGlyph> insert(std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> coverage,
                                   std::int32_t left, std::int32_t top);
  // The frame start: trims pages to what the last frame drew and rotates the usage flags. Bit k
  // of `pinned` keeps page k (31 and above share bit 31) for this frame.
  void begin_frame(std::uint32_t pinned);
  // Every page is uploaded again with the next frame.
  void invalidate();
  // Gives back the pages' memory, for a window that hides: every placement goes and one empty
  // page without pixels is left, so the glyphs drawn next are rasterised again. Glyphs recorded
  // as having no ink stay recorded.
  void release();
  void note_use(std::uint16_t page, std::uint32_t area);

  // Glyph placements; an absent value records a glyph without ink.
  std::unordered_map<GlyphKey, std::optional<AtlasGlyph>, GlyphKeyHash> glyphs;
  // Icon placements, the same way.
  std::unordered_map<IconKey, std::optional<AtlasGlyph>, IconKeyHash> icons;

  // The pages as the renderer reads them: page 0 is the main page.
  render::PaintResources& resources() { return resources_; }
  const render::PaintResources& resources() const { return resources_; }
  std::span<const PageState> pages() const { return states_; }
  std::size_t extra_pages() const { return states_.size() - 1; }
  std::uint64_t clears() const { return clears_; }
  std::uint64_t inserts() const { return inserts_; }
  std::uint64_t epoch() const { return epoch_; }

 private:
  std::optional<std::pair<std::uint32_t, std::uint32_t>> shelf(std::size_t page, std::uint32_t w, std::uint32_t h);
  void clear_page(std::size_t page);
  void add_page();

  render::PaintResources resources_;
  std::vector<PageState> states_;
  std::uint64_t clears_ = 0;
  std::uint64_t inserts_ = 0;
  std::uint64_t epoch_ = 1;
};

}  // namespace kivra::text::atlas
