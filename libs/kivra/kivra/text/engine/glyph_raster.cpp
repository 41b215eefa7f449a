// The scaler side of Kivra's glyph rasteriser: outlines at units per em through FreeType with
// hinting and scaling off, the hint metrics of a face, and the fill by FreeType's anti-aliased
// rasteriser into a buffer of our own.

#include <algorithm>
#include <cmath>
#include <limits>

#include "kivra/text/engine/engine.hpp"
#include "kivra/text/engine/engine_faces.hpp"
#include "kivra/text/smoothing.hpp"

#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H
#include FT_MULTIPLE_MASTERS_H
#include FT_STROKER_H
#include FT_COLOR_H

namespace kivra::text::macos::smoothing {

namespace {

using engine::Face;
using engine::FontCollection;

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

// The face at the request's variation coordinates; the shared face is reset to its default when
// a run has none.
void set_coords(FT_Face ft, std::span<const std::int16_t> coords) {
  if ((ft->face_flags & FT_FACE_FLAG_MULTIPLE_MASTERS) == 0) return;
  std::vector<FT_Fixed> blend(coords.size());
  for (std::size_t i = 0; i < coords.size(); ++i) blend[i] = static_cast<FT_Fixed>(coords[i]) * 4;  // 2.14 to 16.16
  FT_Set_Var_Blend_Coordinates(ft, static_cast<FT_UInt>(blend.size()), blend.empty() ? nullptr : blend.data());
}

struct Decomposer {
  Path path;
  double k = 1;
  Point at(const FT_Vector* v) const { return {static_cast<double>(v->x) * k, static_cast<double>(v->y) * k}; }
};

std::optional<Path> decompose(const FT_Outline& outline, double k) {
  Decomposer d;
  d.k = k;
  FT_Outline_Funcs funcs{};
  funcs.move_to = [](const FT_Vector* to, void* user) {
    auto* self = static_cast<Decomposer*>(user);
    if (!self->path.empty()) self->path.push_back({Verb::Close, {}});
    self->path.push_back({Verb::Move, {self->at(to)}});
    return 0;
  };
  funcs.line_to = [](const FT_Vector* to, void* user) {
    auto* self = static_cast<Decomposer*>(user);
    self->path.push_back({Verb::Line, {self->at(to)}});
    return 0;
  };
  funcs.conic_to = [](const FT_Vector* c, const FT_Vector* to, void* user) {
    auto* self = static_cast<Decomposer*>(user);
    self->path.push_back({Verb::Quad, {self->at(c), self->at(to)}});
    return 0;
  };
  funcs.cubic_to = [](const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
    auto* self = static_cast<Decomposer*>(user);
    self->path.push_back({Verb::Cubic, {self->at(c1), self->at(c2), self->at(to)}});
    return 0;
  };
  if (FT_Outline_Decompose(const_cast<FT_Outline*>(&outline), &funcs, &d) != 0) return std::nullopt;
  if (!d.path.empty()) d.path.push_back({Verb::Close, {}});
  return d.path;
}

// The glyph's outline in font units times k; none when it has no outline.
std::optional<Path> outline(FT_Face ft, std::uint32_t glyph, double k) {
  if (FT_Load_Glyph(ft, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return std::nullopt;
  if (ft->glyph->format != FT_GLYPH_FORMAT_OUTLINE || ft->glyph->outline.n_points == 0) return std::nullopt;
  return decompose(ft->glyph->outline, k);
}

// The thread's own FreeType library for drawing paths that belong to no font.
FT_Library path_library() {
  struct Library {
    FT_Library library = nullptr;
    Library() {
      if (FT_Init_FreeType(&library) != 0) library = nullptr;
    }
    ~Library() {
      if (library != nullptr) FT_Done_FreeType(library);
    }
  };
  thread_local Library kept;
  return kept.library;
}

// To 26.6, halves away from zero; inline, as every point of every glyph passes here.
FT_Pos to_pos(double v) {
  const double scaled = v * 64.0;
  if (!(std::abs(scaled) < 1e15)) return 0;
  return static_cast<FT_Pos>(scaled + (scaled < 0 ? -0.5 : 0.5));
}

FT_Vector vec(Point p) { return {to_pos(p.x), to_pos(p.y)}; }

// The largest y among a character's outline points, control points included, in font units.
std::optional<double> top_of(FT_Face ft, FT_ULong code) {
  FT_UInt glyph = FT_Get_Char_Index(ft, code);
  if (glyph == 0) glyph = FT_Get_Char_Index(ft, code + 0xF000);
  if (glyph == 0 || FT_Load_Glyph(ft, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) {
    return std::nullopt;
  }
  const FT_Outline& o = ft->glyph->outline;
  if (ft->glyph->format != FT_GLYPH_FORMAT_OUTLINE || o.n_points == 0) return std::nullopt;
  FT_Pos top = std::numeric_limits<FT_Pos>::min();
  for (int i = 0; i < o.n_points; ++i) top = std::max(top, o.points[i].y);
  return static_cast<double>(top);
}

std::optional<hint::HintMetrics> metrics_for(FT_Face ft) {
  FT_ULong glyf = 0;
  if (FT_Load_Sfnt_Table(ft, TTAG_glyf, 0, nullptr, &glyf) != 0 || glyf == 0) return std::nullopt;
  FT_ULong head_length = 0;
  if (FT_Load_Sfnt_Table(ft, TTAG_head, 0, nullptr, &head_length) != 0 || head_length < 44) return std::nullopt;
  std::vector<FT_Byte> head(head_length);
  if (FT_Load_Sfnt_Table(ft, TTAG_head, 0, head.data(), &head_length) != 0) return std::nullopt;
  const auto o_top = top_of(ft, 'o');
  const auto x_top = top_of(ft, 'X');
  if (!o_top || !x_top || ft->units_per_EM == 0) return std::nullopt;
  hint::HintMetrics m;
  m.units_per_em = ft->units_per_EM;
  m.o_top = *o_top;
  m.x_top = *x_top;
  m.y_max = static_cast<std::int16_t>(static_cast<std::uint16_t>((head[42] << 8) | head[43]));
  const char* name = FT_Get_Postscript_Name(ft);
  m.stem = hint::stem_for(name ? std::string_view(name) : std::string_view{});
  return m;
}

const std::optional<hint::HintMetrics>* metrics(FT_Face ft, const Request& r, Switches switches, hint::Cache& cache) {
  if (r.oblique != 0 || !switches.hint_small_sizes || !hint::hinted_size(r.size_px)) return nullptr;
  return &cache.get({r.blob_id, r.face_index, r.coords_hash}, [&] { return metrics_for(ft); });
}

FT_Face prepared(const Request& r, const FontCollection& fonts) {
  if (r.face == nullptr || !(r.size_px > 0.0F) || !std::isfinite(r.size_px)) return nullptr;
  FT_Face ft = raster_face(fonts.impl(), *r.face);
  if (ft == nullptr || ft->units_per_EM == 0) return nullptr;
  set_coords(ft, r.coords);
  return ft;
}

// A path as FreeType's outline, over lists it owns.
struct OutlineLists {
  std::vector<FT_Vector> points;
  std::vector<char> tags;
  std::vector<short> ends;
  FT_Outline outline{};
  // False when the path has no point or too many for an outline.
  bool build(const Path& path);
};

bool OutlineLists::build(const Path& path) {
  points.reserve(path.size() * 3);
  tags.reserve(path.size() * 3);
  auto put = [&](Point p, char tag) {
    points.push_back(vec(p));
    tags.push_back(tag);
  };
  bool open = false;
  auto close = [&] {
    if (open) ends.push_back(static_cast<short>(points.size() - 1));
    open = false;
  };
  for (const Command& c : path) {
    switch (c.verb) {
      case Verb::Move:
        close();
        put(c.p[0], FT_CURVE_TAG_ON);
        open = true;
        break;
      case Verb::Line:
        put(c.p[0], FT_CURVE_TAG_ON);
        break;
      case Verb::Quad:
        put(c.p[0], FT_CURVE_TAG_CONIC);
        put(c.p[1], FT_CURVE_TAG_ON);
        break;
      case Verb::Cubic:
        put(c.p[0], FT_CURVE_TAG_CUBIC);
        put(c.p[1], FT_CURVE_TAG_CUBIC);
        put(c.p[2], FT_CURVE_TAG_ON);
        break;
      case Verb::Close:
        close();
        break;
    }
  }
  close();
  if (points.empty() || points.size() > static_cast<std::size_t>(std::numeric_limits<short>::max())) return false;
  outline.n_points = static_cast<short>(points.size());
  outline.n_contours = static_cast<short>(ends.size());
  outline.points = points.data();
  outline.tags = tags.data();
  outline.contours = ends.data();
  return true;
}

// Non-zero fill of the path's pixel bounds.
Coverage fill(FT_Library library, const Path& path) {
  Coverage out;
  OutlineLists lists;
  if (!lists.build(path)) return out;
  FT_Outline& o = lists.outline;
  FT_BBox box{};
  FT_Outline_Get_CBox(&o, &box);
  const FT_Pos x0 = box.xMin >> 6, y0 = box.yMin >> 6;
  const FT_Pos x1 = (box.xMax + 63) >> 6, y1 = (box.yMax + 63) >> 6;
  if (x1 <= x0 || y1 <= y0 || x1 - x0 > 4096 || y1 - y0 > 4096) return out;
  out.width = static_cast<std::uint32_t>(x1 - x0);
  out.height = static_cast<std::uint32_t>(y1 - y0);
  out.left = static_cast<std::int32_t>(x0);
  out.top = static_cast<std::int32_t>(y1);
  out.bytes.assign(std::size_t{out.width} * out.height, 0);
  FT_Outline_Translate(&o, -x0 * 64, -y0 * 64);
  FT_Bitmap bitmap{};
  bitmap.rows = out.height;
  bitmap.width = out.width;
  bitmap.pitch = static_cast<int>(out.width);
  bitmap.buffer = out.bytes.data();
  bitmap.num_grays = 256;
  bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
  if (FT_Outline_Get_Bitmap(library, &o, &bitmap) != 0 ||
      std::all_of(out.bytes.begin(), out.bytes.end(), [](std::uint8_t b) { return b == 0; })) {
    return Coverage{};
  }
  return out;
}

}  // namespace

void fill_into(const Path& path, bool even_odd, std::uint32_t width, std::uint32_t height,
               std::vector<std::uint8_t>& out) {
  out.assign(std::size_t{width} * height, 0);
  FT_Library library = path_library();
  if (library == nullptr || width == 0 || height == 0) return;
  // Written y down; FreeType's outlines are y up from the bitmap's bottom row.
  Path flipped = path;
  for (Command& c : flipped) {
    for (Point& p : c.p) p.y = static_cast<double>(height) - p.y;
  }
  OutlineLists lists;
  if (!lists.build(flipped)) return;
  if (even_odd) lists.outline.flags |= FT_OUTLINE_EVEN_ODD_FILL;
  FT_Bitmap bitmap{};
  bitmap.rows = height;
  bitmap.width = width;
  bitmap.pitch = static_cast<int>(width);
  bitmap.buffer = out.data();
  bitmap.num_grays = 256;
  bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
  FT_Outline_Get_Bitmap(library, &lists.outline, &bitmap);
}

namespace {

// Whether the stroker moves when handed this segment from `at` (26.6). FreeType drops a line that
// ends where it starts, and a curve whose successive points all lie within one unit of each other.
bool stroker_moves(const Command& c, FT_Vector at) {
  const auto near = [](FT_Vector a, FT_Vector b) { return std::abs(a.x - b.x) < 2 && std::abs(a.y - b.y) < 2; };
  if (c.verb == Verb::Line) {
    const FT_Vector to = vec(c.p[0]);
    return to.x != at.x || to.y != at.y;
  }
  const int points = c.verb == Verb::Quad ? 2 : c.verb == Verb::Cubic ? 3 : 0;
  FT_Vector from = at;
  for (int k = 0; k < points; ++k) {
    const FT_Vector next = vec(c.p[k]);
    if (!near(from, next)) return true;
    from = next;
  }
  return false;
}

// The end point of a segment in 26.6, or `at` for a close.
FT_Vector end_of(const Command& c, FT_Vector at) {
  if (c.verb == Verb::Line) return vec(c.p[0]);
  if (c.verb == Verb::Quad) return vec(c.p[1]);
  if (c.verb == Verb::Cubic) return vec(c.p[2]);
  return at;
}

// What a zero-length subpath draws: a round cap is a dot of the stroke's width, a square cap a
// square of that side, a butt cap nothing.
void add_cap_dot(Path& out, Point at, double width, Cap cap) {
  const double r = width / 2;
  if (cap == Cap::Square) {
    out.push_back({Verb::Move, {{at.x - r, at.y - r}}});
    out.push_back({Verb::Line, {{at.x + r, at.y - r}}});
    out.push_back({Verb::Line, {{at.x + r, at.y + r}}});
    out.push_back({Verb::Line, {{at.x - r, at.y + r}}});
    out.push_back({Verb::Close, {}});
  } else if (cap == Cap::Round) {
    constexpr double kArc = 0.5522847498;  // a quarter circle's cubic control distance
    const double k = r * kArc;
    out.push_back({Verb::Move, {{at.x + r, at.y}}});
    out.push_back({Verb::Cubic, {{at.x + r, at.y + k}, {at.x + k, at.y + r}, {at.x, at.y + r}}});
    out.push_back({Verb::Cubic, {{at.x - k, at.y + r}, {at.x - r, at.y + k}, {at.x - r, at.y}}});
    out.push_back({Verb::Cubic, {{at.x - r, at.y - k}, {at.x - k, at.y - r}, {at.x, at.y - r}}});
    out.push_back({Verb::Cubic, {{at.x + k, at.y - r}, {at.x + r, at.y - k}, {at.x + r, at.y}}});
    out.push_back({Verb::Close, {}});
  }
}

}  // namespace

Path stroke(const Path& path, double width, Cap cap, Join join, double miter_limit) {
  FT_Library library = path_library();
  FT_Stroker stroker = nullptr;
  if (library == nullptr || !(width > 0) || FT_Stroker_New(library, &stroker) != 0) return {};
  const FT_Stroker_LineCap caps[] = {FT_STROKER_LINECAP_BUTT, FT_STROKER_LINECAP_ROUND, FT_STROKER_LINECAP_SQUARE};
  const FT_Stroker_LineJoin joins[] = {FT_STROKER_LINEJOIN_MITER_FIXED, FT_STROKER_LINEJOIN_ROUND,
                                       FT_STROKER_LINEJOIN_BEVEL};
  FT_Stroker_Set(stroker, static_cast<FT_Fixed>(std::lround(width / 2 * 64.0)), caps[static_cast<int>(cap)],
                 joins[static_cast<int>(join)], static_cast<FT_Fixed>(std::lround(miter_limit * 65536.0)));
  Path dots;
  bool drew = false;
  for (std::size_t i = 0; i < path.size();) {
    if (path[i].verb != Verb::Move) {
      ++i;  // a segment before any move has no start
      continue;
    }
    // One subpath: the move, its segments, up to the next move.
    const std::size_t first = i;
    std::size_t last = i + 1;
    while (last < path.size() && path[last].verb != Verb::Move) ++last;
    i = last;
    bool closed = false;
    bool moves = false;
    FT_Vector at = vec(path[first].p[0]);
    for (std::size_t j = first + 1; j < last; ++j) {
      if (path[j].verb == Verb::Close) {
        closed = true;
        break;  // what follows a close before the next move is not stroked
      }
      moves = moves || stroker_moves(path[j], at);
      at = end_of(path[j], at);
    }
    // FreeType's stroker reads before its buffers when a subpath ends without having moved (a
    // dot drawn as "h.01" at a small size rounds to nothing): such a subpath never reaches it.
    if (!moves) {
      if (last > first + 1) add_cap_dot(dots, path[first].p[0], width, cap);
      continue;
    }
    FT_Vector to = vec(path[first].p[0]);
    FT_Stroker_BeginSubPath(stroker, &to, closed ? 0 : 1);
    for (std::size_t j = first + 1; j < last; ++j) {
      const Command& c = path[j];
      if (c.verb == Verb::Close) break;
      FT_Vector p[3] = {vec(c.p[0]), vec(c.p[1]), vec(c.p[2])};
      if (c.verb == Verb::Line) FT_Stroker_LineTo(stroker, &p[0]);
      if (c.verb == Verb::Quad) FT_Stroker_ConicTo(stroker, &p[0], &p[1]);
      if (c.verb == Verb::Cubic) FT_Stroker_CubicTo(stroker, &p[0], &p[1], &p[2]);
    }
    FT_Stroker_EndSubPath(stroker);
    drew = true;
  }
  Path out;
  FT_UInt points = 0, contours = 0;
  if (drew && FT_Stroker_GetCounts(stroker, &points, &contours) == 0 && points > 0 &&
      points <= static_cast<FT_UInt>(std::numeric_limits<short>::max())) {
    std::vector<FT_Vector> pts(points);
    std::vector<char> tags(points);
    std::vector<short> ends(contours);
    FT_Outline o{};
    o.points = pts.data();
    o.tags = tags.data();
    o.contours = ends.data();
    FT_Stroker_Export(stroker, &o);
    if (auto d = decompose(o, 1.0 / 64.0)) out = std::move(*d);
  }
  FT_Stroker_Done(stroker);
  out.insert(out.end(), dots.begin(), dots.end());
  return out;
}

bool has_color(const Face& face, const FontCollection& fonts) {
  FT_Face ft = raster_face(fonts.impl(), face);
  return ft != nullptr && FT_HAS_COLOR(ft);
}

std::optional<ColorBitmap> render_color(const Face& face, std::span<const std::int16_t> coords, std::uint32_t glyph,
                                        float size_px, const FontCollection& fonts) {
  FT_Face ft = raster_face(fonts.impl(), face);
  if (ft == nullptr || !FT_HAS_COLOR(ft) || !(size_px > 0.0F) || !std::isfinite(size_px)) return std::nullopt;
  set_coords(ft, coords);
  double scale = 1.0;
  if (!FT_IS_SCALABLE(ft) && ft->num_fixed_sizes > 0) {
    // Bitmap strikes: the smallest at or above the size, else the largest, scaled to the size.
    const auto want = static_cast<FT_Pos>(size_px * 64.0F);
    int best = -1;
    int largest = 0;
    for (int i = 0; i < ft->num_fixed_sizes; ++i) {
      const FT_Pos ppem = ft->available_sizes[i].y_ppem;
      if (ppem >= want && (best < 0 || ppem < ft->available_sizes[best].y_ppem)) best = i;
      if (ppem > ft->available_sizes[largest].y_ppem) largest = i;
    }
    if (best < 0) best = largest;
    if (FT_Select_Size(ft, best) != 0) return std::nullopt;
    scale = static_cast<double>(size_px) / (static_cast<double>(ft->available_sizes[best].y_ppem) / 64.0);
  } else {
    if (FT_Set_Char_Size(ft, 0, static_cast<FT_F26Dot6>(std::lround(size_px * 64.0F)), 72, 72) != 0) return std::nullopt;
    FT_Palette_Select(ft, 0, nullptr);
    FT_Palette_Set_Foreground_Color(ft, FT_Color{128, 128, 128, 255});
  }
  if (FT_Load_Glyph(ft, glyph, FT_LOAD_COLOR | FT_LOAD_RENDER) != 0) return std::nullopt;
  const FT_Bitmap& b = ft->glyph->bitmap;
  if (b.pixel_mode != FT_PIXEL_MODE_BGRA || b.width == 0 || b.rows == 0) return std::nullopt;
  const auto w0 = static_cast<std::uint32_t>(b.width), h0 = static_cast<std::uint32_t>(b.rows);
  ColorBitmap out;
  out.width = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(w0 * scale)));
  out.height = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(h0 * scale)));
  out.left = static_cast<std::int32_t>(std::lround(ft->glyph->bitmap_left * scale));
  out.top = static_cast<std::int32_t>(std::lround(ft->glyph->bitmap_top * scale));
  out.rgba.assign(std::size_t{out.width} * out.height * 4, 0);
  // Each pixel averages the source texels its square covers (all of them when shrinking).
  const double sx = static_cast<double>(w0) / out.width, sy = static_cast<double>(h0) / out.height;
  for (std::uint32_t y = 0; y < out.height; ++y) {
    const auto y0 = static_cast<std::uint32_t>(y * sy);
    const auto y1 = std::max(y0 + 1, std::min(h0, static_cast<std::uint32_t>(std::ceil((y + 1) * sy))));
    for (std::uint32_t x = 0; x < out.width; ++x) {
      const auto x0 = static_cast<std::uint32_t>(x * sx);
      const auto x1 = std::max(x0 + 1, std::min(w0, static_cast<std::uint32_t>(std::ceil((x + 1) * sx))));
      std::uint32_t sum[4]{};
      for (std::uint32_t v = y0; v < y1; ++v) {
        const unsigned char* row = b.buffer + static_cast<std::ptrdiff_t>(v) * b.pitch;
        for (std::uint32_t u = x0; u < x1; ++u) {
          // BGRA in, RGBA out; both premultiplied.
          sum[0] += row[u * 4 + 2];
          sum[1] += row[u * 4 + 1];
          sum[2] += row[u * 4 + 0];
          sum[3] += row[u * 4 + 3];
        }
      }
      const std::uint32_t n = (y1 - y0) * (x1 - x0);
      std::uint8_t* to = &out.rgba[(std::size_t{y} * out.width + x) * 4];
      for (int c = 0; c < 4; ++c) to[c] = static_cast<std::uint8_t>((sum[c] + n / 2) / n);
    }
  }
  return out;
}

std::optional<Coverage> render(const Request& r, Switches switches, hint::Cache& cache, const FontCollection& fonts) {
  FT_Face ft = prepared(r, fonts);
  if (ft == nullptr) return std::nullopt;
  const auto* m = metrics(ft, r, switches, cache);
  const double k = static_cast<double>(r.size_px) / ft->units_per_EM;
  std::optional<Path> path = outline(ft, r.glyph, k);
  if (!path) return Coverage{};
  const Path shaped = shape(std::move(*path), r, switches, m ? *m : std::nullopt);
  return fill(fonts.impl().library, shaped);
}

bool would_hint(const Request& r, Switches switches, hint::Cache& cache, const FontCollection& fonts) {
  FT_Face ft = prepared(r, fonts);
  if (ft == nullptr) return false;
  const auto* m = metrics(ft, r, switches, cache);
  const double w = switches.ink_embolden ? r.embolden : 0.0;
  return m != nullptr && m->has_value() && hint::plan(**m, r.size_px, w).has_value();
}

Result rasterize(const Request& r, Switches switches, hint::Cache& cache, const FontCollection& fonts,
                 atlas::Atlas& atlas) {
  const std::optional<Coverage> mask = render(r, switches, cache, fonts);
  if (!mask) return {Result::Kind::Failed, {}};
  if (mask->width == 0 || mask->height == 0) return {Result::Kind::Empty, {}};
  const auto placed = atlas.insert(mask->width, mask->height, mask->bytes, mask->left, mask->top);
  if (!placed) return {Result::Kind::Failed, {}};
  return {Result::Kind::Placed, *placed};
}

}  // namespace kivra::text::macos::smoothing
