#pragma once
// Kivra's own glyph rasteriser. Masks are not taken from the scaler's renderer: the outline at
// units per em is slanted, shifted to its subpixel phase, thickened by a square brush with the ink
// level, hinted vertically at small whole sizes, flattened and filled, so that desktop UI text has
// one look everywhere. The path steps here are plain geometry; the outline fetch and the fill sit
// with the text engine's sources.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kivra/text/atlas.hpp"

namespace kivra::text::engine {
class FontCollection;
struct Face;
}  // namespace kivra::text::engine

namespace kivra::text::macos::smoothing {

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};
enum class Verb : std::uint8_t { Move, Line, Quad, Cubic, Close };
// Controls first, then the end point: Move and Line use p[0], Quad p[0..1], Cubic p[0..2].
struct Command {
  Verb verb = Verb::Close;
  Point p[3]{};
};
// y points up.
using Path = std::vector<Command>;

void translate(Path& path, double dx, double dy);
// Every point (x, y) becomes (x + tan(degrees) · y, y).
void slant(Path& path, std::uint8_t degrees);
// The shoelace sum with the exact areas of the curve segments; positive when outer contours run
// counter-clockwise.
double signed_area(const Path& path);
// Grows the outline by `w` left, right and below-to-above (2w upwards, the bottom stays) with a
// square brush; contours are turned counter-clockwise first.
Path embolden(const Path& path, double w);
// Curves become lines through points of the curve, within 0.8 px of bend.
Path flatten(const Path& path);

namespace hint {

// Per face, in font units.
struct HintMetrics {
  double units_per_em = 0;
  double o_top = 0;
  double x_top = 0;
  double y_max = 0;
  double stem = 0;
};
// The stem some system faces are known to have, 0 for any other.
double stem_for(std::string_view postscript_name);

// The piecewise-linear vertical map that moves the x-height and cap-height edges onto pixels.
struct Map {
  double z0 = 0, z1 = 0, z2 = 0, z3 = 0;
  double t1 = 0, t2 = 0, t3 = 0;
  double s1 = 0, s2 = 0, s3 = 0;
  double operator()(double y) const;
};
// Whether a size is hinted at all: whole sizes from 7 to 18 px.
bool hinted_size(float size_px);
// None when the glyph stays unhinted at that size and emboldening.
std::optional<Map> plan(const HintMetrics& metrics, float size_px, double embolden);
void apply(Path& path, const Map& map);

// Faces by (blob, face index, coordinates); an absent value is a face that cannot be hinted. It
// is emptied when it reaches 256 faces and one more is asked for.
class Cache {
 public:
  struct Key {
    std::uint64_t blob_id = 0;
    std::uint32_t face_index = 0;
    std::uint64_t coords_hash = 0;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const;
  };
  static constexpr std::size_t kLimit = 256;
  // The cached answer, or `compute`'s, stored.
  template <class F>
  const std::optional<HintMetrics>& get(const Key& key, F&& compute) {
    if (auto found = map_.find(key); found != map_.end()) return found->second;
    if (map_.size() >= kLimit) map_.clear();
    return map_.emplace(key, compute()).first->second;
  }
  std::size_t size() const { return map_.size(); }

 private:
  std::unordered_map<Key, std::optional<HintMetrics>, KeyHash> map_;
};

}  // namespace hint

// The text system's rendering switches, as the glyph key's switch byte carries them.
struct Switches {
  bool ink_embolden = true;
  bool flatten_curves = true;
  bool hint_small_sizes = true;
  std::uint8_t byte() const {
    return static_cast<std::uint8_t>((ink_embolden ? 1 : 0) | (flatten_curves ? 2 : 0) | (hint_small_sizes ? 4 : 0));
  }
};

struct Request {
  const engine::Face* face = nullptr;
  std::span<const std::int16_t> coords;  // normalised, 2.14
  std::uint64_t blob_id = 0;
  std::uint32_t face_index = 0;
  std::uint64_t coords_hash = 0;
  double embolden = 0;  // px
  float size_px = 0;
  float x_shift = 0;  // px, right
  float y_shift = 0;  // px, down
  std::uint32_t glyph = 0;
  std::uint8_t oblique = 0;  // degrees
};

// Steps 2 to 8 of the pipeline on an outline already scaled to pixels, y up at the pen.
Path shape(Path outline, const Request& request, Switches switches, const std::optional<hint::HintMetrics>& metrics);

// A filled path: rows top to bottom; `left` and `top` place the top-left corner from the pen.
struct Coverage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::vector<std::uint8_t> bytes;
};

// The anti-aliased coverage of a path, y down as written, into `width` × `height` bytes (rows top
// to bottom) that are cleared first; non-zero or even-odd.
void fill_into(const Path& path, bool even_odd, std::uint32_t width, std::uint32_t height,
               std::vector<std::uint8_t>& out);
enum class Cap : std::uint8_t { Butt, Round, Square };
enum class Join : std::uint8_t { Miter, Round, Bevel };
// The outline of a path's stroke (contours closed with Close are stroked closed, others open),
// to be filled non-zero.
Path stroke(const Path& path, double width, Cap cap, Join join, double miter_limit);

// A colour glyph (emoji): premultiplied RGBA rows at the pixel size asked for, placed like a mask.
struct ColorBitmap {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::vector<std::uint8_t> rgba;
};
// Whether the face draws in colour (colour bitmaps or colour layers).
bool has_color(const engine::Face& face, const engine::FontCollection& fonts);
// The glyph from the face's colour sources only, with no offset, emboldening or slant; layers in
// the text's colour are drawn mid grey. None when the glyph has no colour image.
std::optional<ColorBitmap> render_color(const engine::Face& face, std::span<const std::int16_t> coords,
                                        std::uint32_t glyph, float size_px, const engine::FontCollection& fonts);

struct Result {
  enum class Kind : std::uint8_t { Empty, Placed, Failed };
  Kind kind = Kind::Empty;
  atlas::AtlasGlyph placement;
};

// The whole road for one mask glyph, into the atlas. Failed when the face cannot be opened or the
// atlas refused the mask; empty when the glyph has no ink.
Result rasterize(const Request& request, Switches switches, hint::Cache& cache, const engine::FontCollection& fonts,
                 atlas::Atlas& atlas);
// The mask without the atlas, for tests and tools; none when the face cannot be opened.
std::optional<Coverage> render(const Request& request, Switches switches, hint::Cache& cache,
                               const engine::FontCollection& fonts);
// Whether the glyph of a request would be hinted (the face has the metrics and the size and slant
// allow it).
bool would_hint(const Request& request, Switches switches, hint::Cache& cache, const engine::FontCollection& fonts);

}  // namespace kivra::text::macos::smoothing
