// Coverage masks of single glyphs, from their unhinted outlines, so that a glyph drawn at a
// subpixel phase looks the same wherever it lands.

#include <cmath>

#include "kivra/text/engine/engine.hpp"
#include "kivra/text/engine/engine_faces.hpp"

#include FT_OUTLINE_H

namespace kivra::text::engine {

namespace {

FT_Face raster_face(FontCollection::Impl& in, const Face& face) {
  if (auto found = in.raster_faces.find(&face); found != in.raster_faces.end()) return found->second;
  FT_Face opened = nullptr;
  const auto bytes = face.blob ? face.blob->bytes() : std::span<const std::byte>{};
  if (bytes.empty() || FT_New_Memory_Face(in.library, reinterpret_cast<const FT_Byte*>(bytes.data()),
                                          static_cast<FT_Long>(bytes.size()), static_cast<FT_Long>(face.index),
                                          &opened) != 0) {
    opened = nullptr;
  }
  in.raster_faces.emplace(&face, opened);
  return opened;
}

FT_Pos to_26_6(double pixels) { return static_cast<FT_Pos>(std::lround(pixels * 64.0)); }

}  // namespace

std::optional<Mask> rasterise(const FontCollection& fonts, const Face& face, std::uint32_t glyph, float size,
                              float x_shift, float y_shift, float embolden, std::uint8_t oblique) {
  if (!(size > 0.0F) || !std::isfinite(size)) return std::nullopt;
  FT_Face ft = raster_face(fonts.impl(), face);
  if (ft == nullptr) return std::nullopt;
  if (FT_Set_Char_Size(ft, 0, to_26_6(size), 72, 72) != 0) return std::nullopt;
  if (FT_Load_Glyph(ft, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return std::nullopt;
  FT_GlyphSlot slot = ft->glyph;
  if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return std::nullopt;
  FT_Outline& outline = slot->outline;
  if (oblique != 0) {
    const double shear = std::tan(static_cast<double>(oblique) * 3.14159265358979323846 / 180.0);
    FT_Matrix slant{0x10000, static_cast<FT_Fixed>(std::lround(shear * 0x10000)), 0, 0x10000};
    FT_Outline_Transform(&outline, &slant);
  }
  if (embolden > 0.0F) FT_Outline_EmboldenXY(&outline, to_26_6(2.0 * embolden), to_26_6(2.0 * embolden));
  FT_Outline_Translate(&outline, to_26_6(x_shift), -to_26_6(y_shift));
  if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return std::nullopt;
  const FT_Bitmap& bitmap = slot->bitmap;
  Mask mask;
  if (bitmap.width == 0 || bitmap.rows == 0 || bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) return mask;
  mask.width = bitmap.width;
  mask.height = bitmap.rows;
  mask.left = slot->bitmap_left;
  mask.top = slot->bitmap_top;
  mask.coverage.resize(std::size_t{mask.width} * mask.height);
  bool ink = false;
  for (std::uint32_t row = 0; row < mask.height; ++row) {
    const unsigned char* from = bitmap.buffer + static_cast<std::ptrdiff_t>(row) * bitmap.pitch;
    for (std::uint32_t col = 0; col < mask.width; ++col) {
      mask.coverage[std::size_t{row} * mask.width + col] = from[col];
      ink = ink || from[col] != 0;
    }
  }
  if (!ink) return Mask{};
  return mask;
}

}  // namespace kivra::text::engine
