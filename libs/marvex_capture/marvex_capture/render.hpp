#pragma once
// Drawing capture pictures on the CPU: anti-aliased primitives and text on straight-alpha RGBA
// frames, the gestures drawn onto key frames, their number badges, the contact sheet and PNG
// encoding. Every primitive visits only the clipped bounding box of what it draws, in 32-bit
// floats, with results rounded half away from zero, so pictures are the same on every build.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/report.hpp"
#include "marvex_capture/model.hpp"

namespace marvex_capture::render {

using model::RgbaFrame;

// Bytes in memory order red, green, blue, alpha: alpha is the top byte of the value.
using Colour = std::uint32_t;
constexpr Colour rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
  return Colour(r) | Colour(g) << 8 | Colour(b) << 16 | Colour(a) << 24;
}

struct Vec2 {
  float x = 0, y = 0;
};

struct Rect {
  float x = 0, y = 0, width = 0, height = 0;
};

// One byte of coverage per pixel, rows top first.
struct GrayMask {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> coverage;
};

// --- Primitives -----------------------------------------------------------------------------

// A disc of radius r at (cx, cy) is the rectangle (cx − r, cy − r, 2r, 2r) with radius r.
void fill_rounded_rect(RgbaFrame& frame, Rect rect, float radius, Colour colour);
void fill_disc(RgbaFrame& frame, Vec2 centre, float radius, Colour colour);
void stroke_circle(RgbaFrame& frame, Vec2 centre, float radius, float line_width, Colour colour);
// An open thick line with round joins and ends; nothing for fewer than 2 points.
void polyline(RgbaFrame& frame, std::span<const Vec2> points, float half_width, Colour colour);
// Filled with nonzero winding, the last point joined to the first; nothing for fewer than 3.
void polygon(RgbaFrame& frame, std::span<const Vec2> points, Colour colour);
// The source picture scaled into `rect`, filtered with alpha-weighted bilinear samples.
void blit_scaled(RgbaFrame& frame, const RgbaFrame& source, Rect rect, float radius);
// The four pixels (i0, j0), (i1, j0), (i0, j1), (i1, j1) weighted by the fractions, as RGBA
// channel values before rounding.
std::array<float, 4> sample_bilinear(const RgbaFrame& source, std::uint32_t i0, std::uint32_t i1, std::uint32_t j0,
                                     std::uint32_t j1, float fx, float fy);

// --- Text -----------------------------------------------------------------------------------

// Where text finds its font file: the bold face, or the regular one. None means no font, and
// text is drawn in the built-in dot font.
using FontLookup = std::function<std::optional<std::filesystem::path>(bool bold)>;
// The system's lookup through fontconfig: "Liberation Sans", else "DejaVu Sans".
std::optional<std::filesystem::path> system_font(bool bold);
// Replaces the lookup for the whole process while it lives (tests force the dot font with a lookup
// that finds nothing); draws running on other threads must have finished. The lookup is the
// process's, not a parameter, because the drawing calls the pipeline makes take no font.
class ScopedFontLookup {
 public:
  explicit ScopedFontLookup(FontLookup lookup);
  ~ScopedFontLookup();
  ScopedFontLookup(const ScopedFontLookup&) = delete;
  ScopedFontLookup& operator=(const ScopedFontLookup&) = delete;

 private:
  FontLookup previous_;
};

// A shaped line of text: its glyphs with their pen positions, and the face's metrics at the size.
struct TextLine {
  struct Glyph {
    std::uint32_t id = 0;
    float x = 0, y = 0;  // pen position in pixels, y up
  };
  std::vector<Glyph> glyphs;
  float width = 0;  // the typographic width: the shaped advance
  float ascent = 0, descent = 0, leading = 0;
  std::filesystem::path font;
  float size = 0;
};

std::optional<TextLine> text_line(std::string_view text, float size, bool bold);
// The line's coverage: ⌈width⌉ + 4 wide, its ascent line 2 pixels below the top, the text starting
// 2 pixels from the left.
std::optional<GrayMask> rasterize_text(std::string_view text, float size, bool bold);
// The width of the bold line; without a font, characters × size × 6 ÷ 7.
float text_width(std::string_view text, float size);
// One line of text whose line box has its top-left corner at (x, y).
void draw_text(RgbaFrame& frame, std::string_view text, float x, float y, float size, Colour colour, bool bold);

// --- Key frames, badges and the contact sheet -------------------------------------------------

// Draws the key frame's gestures into its picture and sets its `t` and `badge_right`.
void annotate_keyframe_marks_in_place(RgbaFrame& frame, const model::Keyframe& keyframe,
                                      std::span<const model::Stroke> strokes, std::span<const model::Mark> marks,
                                      std::span<const model::InteractionEvent> events);
// The key frame's number in a top corner of `area`.
void draw_number_badge(RgbaFrame& frame, Rect area, const model::Keyframe& keyframe, bool right, float scale);

using KeyframePair = std::pair<model::Keyframe, RgbaFrame>;

struct Tile {
  std::size_t pair = 0;
  Rect rect;
};
struct SheetLayout {
  std::uint32_t width = 0, height = 0;
  std::vector<Tile> tiles;
};
// Rows as [start, end) tile positions.
using SheetRow = std::pair<std::size_t, std::size_t>;
std::vector<SheetRow> sheet_rows(std::span<const float> aspects);
std::vector<float> row_aspects(std::span<const float> aspects, std::span<const SheetRow> rows);
// Where the tiles of the first 12 frames of these sizes go on the sheet.
SheetLayout contact_sheet_layout(std::span<const std::pair<std::uint32_t, std::uint32_t>> sizes);
RgbaFrame render_contact_sheet_for_duration(std::uint64_t duration_ms, std::span<const KeyframePair> pairs);

// --- PNG ------------------------------------------------------------------------------------

// Colour type 6, 8 bits, the Sub filter on every row, the fastest deflate and no ancillary chunks.
base::Result<std::string> encode_png(const RgbaFrame& frame);
// The same with a pHYs chunk of `pixels_per_metre` on both axes (0: none).
base::Result<std::string> encode_png(const RgbaFrame& frame, std::uint32_t pixels_per_metre);
// Encodes and writes a private (0600) file.
base::Result<void> save_png(const RgbaFrame& frame, const std::filesystem::path& path);

}  // namespace marvex_capture::render
