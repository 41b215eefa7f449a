#pragma once
// One atlas page the renderer uploads as a texture: its texels (one byte each for glyph pages,
// RGBA for image pages), its size, and the rows changed since the last upload.

#include <cstdint>
#include <vector>

namespace kivra::render {

struct AtlasPage {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool dirty = false;
  std::uint32_t first_dirty_row = 0;
  std::uint32_t end_dirty_row = 0;

  // Marks every row for upload.
  void mark_all_dirty() {
    dirty = true;
    first_dirty_row = 0;
    end_dirty_row = height;
  }
};

}  // namespace kivra::render
