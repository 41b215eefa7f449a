// Text in capture pictures: lines shaped by HarfBuzz and rasterised by FreeType from the face
// fontconfig finds, blended as a coverage mask; a built-in 5 × 7 dot font when there is no face.

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "base/unicode_text.hpp"
#include "marvex_capture/raster_blend.hpp"
#include "marvex_capture/render.hpp"

namespace marvex_capture::render {

namespace {

// fontconfig's answer for one pattern, kept only when it is the family asked for: fontconfig
// substitutes any face for a missing family, and a different family has different metrics.
std::optional<std::filesystem::path> match_family(FcConfig* config, const char* family, bool bold) {
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
  FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(config, pattern, &result);
  FcPatternDestroy(pattern);
  if (match == nullptr) return std::nullopt;
  std::optional<std::filesystem::path> found;
  FcChar8* got_family = nullptr;
  FcChar8* file = nullptr;
  if (FcPatternGetString(match, FC_FAMILY, 0, &got_family) == FcResultMatch &&
      FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch &&
      std::string_view(reinterpret_cast<const char*>(got_family)) == family) {
    found = std::filesystem::path(reinterpret_cast<const char*>(file));
  }
  FcPatternDestroy(match);
  return found;
}

std::shared_mutex& lookup_lock() {
  static std::shared_mutex lock;
  return lock;
}
FontLookup& current_lookup() {
  static FontLookup lookup = system_font;
  return lookup;
}

std::optional<std::filesystem::path> find_font(bool bold) {
  std::shared_lock hold(lookup_lock());
  const auto& lookup = current_lookup();
  return lookup ? lookup(bold) : std::nullopt;
}

// FreeType objects are not shared between threads: every thread that draws text keeps its own
// library and its faces by file.
struct FreeTypeFace {
  FT_Face face = nullptr;
  hb_font_t* font = nullptr;
};
struct ThreadFonts {
  FT_Library library = nullptr;
  std::map<std::filesystem::path, FreeTypeFace> faces;
  ThreadFonts() {
    if (FT_Init_FreeType(&library) != 0) library = nullptr;
  }
  ~ThreadFonts() {
    for (auto& [path, f] : faces) {
      if (f.font != nullptr) hb_font_destroy(f.font);
      if (f.face != nullptr) FT_Done_Face(f.face);
    }
    if (library != nullptr) FT_Done_FreeType(library);
  }
  ThreadFonts(const ThreadFonts&) = delete;
  ThreadFonts& operator=(const ThreadFonts&) = delete;

  FreeTypeFace* open(const std::filesystem::path& path) {
    if (library == nullptr) return nullptr;
    auto it = faces.find(path);
    if (it == faces.end()) {
      FreeTypeFace f;
      if (FT_New_Face(library, path.c_str(), 0, &f.face) != 0) f.face = nullptr;
      if (f.face != nullptr) {
        hb_face_t* hb_face = hb_ft_face_create_referenced(f.face);
        f.font = hb_font_create(hb_face);
        hb_face_destroy(hb_face);
      }
      it = faces.emplace(path, f).first;
    }
    return it->second.face == nullptr ? nullptr : &it->second;
  }
};

FreeTypeFace* face_at(const std::filesystem::path& path, float size) {
  thread_local ThreadFonts fonts;
  FreeTypeFace* f = fonts.open(path);
  if (f == nullptr) return nullptr;
  const auto scaled = static_cast<FT_F26Dot6>(std::lround(size * 64));
  if (scaled <= 0 || FT_Set_Char_Size(f->face, 0, scaled, 72, 72) != 0) return nullptr;
  hb_font_set_scale(f->font, static_cast<int>(scaled), static_cast<int>(scaled));
  return f;
}

// --- The dot font ---------------------------------------------------------------------------

using DotGlyph = std::array<std::uint8_t, 7>;  // 7 rows of 5 bits, bit 4 the leftmost column

constexpr DotGlyph kFallback = {0b11111, 0b10001, 0b00101, 0b00100, 0b00100, 0b00000, 0b00100};

constexpr DotGlyph kDigits[10] = {
    {0b01110, 0b10001, 0b10011, 0b10101, 0b11001, 0b10001, 0b01110},  // 0
    {0b00100, 0b01100, 0b00100, 0b00100, 0b00100, 0b00100, 0b01110},  // 1
    {0b01110, 0b10001, 0b00001, 0b00010, 0b00100, 0b01000, 0b11111},  // 2
    {0b11111, 0b00010, 0b00100, 0b00010, 0b00001, 0b10001, 0b01110},  // 3
    {0b00010, 0b00110, 0b01010, 0b10010, 0b11111, 0b00010, 0b00010},  // 4
    {0b11111, 0b10000, 0b11110, 0b00001, 0b00001, 0b10001, 0b01110},  // 5
    {0b00110, 0b01000, 0b10000, 0b11110, 0b10001, 0b10001, 0b01110},  // 6
    {0b11111, 0b00001, 0b00010, 0b00100, 0b01000, 0b01000, 0b01000},  // 7
    {0b01110, 0b10001, 0b10001, 0b01110, 0b10001, 0b10001, 0b01110},  // 8
    {0b01110, 0b10001, 0b10001, 0b01111, 0b00001, 0b00010, 0b01100},  // 9
};

constexpr DotGlyph kCapitals[26] = {
    {0b01110, 0b10001, 0b10001, 0b11111, 0b10001, 0b10001, 0b10001},  // A
    {0b11110, 0b10001, 0b10001, 0b11110, 0b10001, 0b10001, 0b11110},  // B
    {0b01110, 0b10001, 0b10000, 0b10000, 0b10000, 0b10001, 0b01110},  // C
    {0b11100, 0b10010, 0b10001, 0b10001, 0b10001, 0b10010, 0b11100},  // D
    {0b11111, 0b10000, 0b10000, 0b11110, 0b10000, 0b10000, 0b11111},  // E
    {0b11111, 0b10000, 0b10000, 0b11110, 0b10000, 0b10000, 0b10000},  // F
    {0b01110, 0b10001, 0b10000, 0b10111, 0b10001, 0b10001, 0b01111},  // G
    {0b10001, 0b10001, 0b10001, 0b11111, 0b10001, 0b10001, 0b10001},  // H
    {0b01110, 0b00100, 0b00100, 0b00100, 0b00100, 0b00100, 0b01110},  // I
    {0b00111, 0b00010, 0b00010, 0b00010, 0b00010, 0b10010, 0b01100},  // J
    {0b10001, 0b10010, 0b10100, 0b11000, 0b10100, 0b10010, 0b10001},  // K
    {0b10000, 0b10000, 0b10000, 0b10000, 0b10000, 0b10000, 0b11111},  // L
    {0b10001, 0b11011, 0b10101, 0b10101, 0b10001, 0b10001, 0b10001},  // M
    {0b10001, 0b10001, 0b11001, 0b10101, 0b10011, 0b10001, 0b10001},  // N
    {0b01110, 0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b01110},  // O
    {0b11110, 0b10001, 0b10001, 0b11110, 0b10000, 0b10000, 0b10000},  // P
    {0b01110, 0b10001, 0b10001, 0b10001, 0b10101, 0b10010, 0b01101},  // Q
    {0b11110, 0b10001, 0b10001, 0b11110, 0b10100, 0b10010, 0b10001},  // R
    {0b01111, 0b10000, 0b10000, 0b01110, 0b00001, 0b00001, 0b11110},  // S
    {0b11111, 0b00100, 0b00100, 0b00100, 0b00100, 0b00100, 0b00100},  // T
    {0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b01110},  // U
    {0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b01010, 0b00100},  // V
    {0b10001, 0b10001, 0b10001, 0b10101, 0b10101, 0b10101, 0b01010},  // W
    {0b10001, 0b10001, 0b01010, 0b00100, 0b01010, 0b10001, 0b10001},  // X
    {0b10001, 0b10001, 0b10001, 0b01010, 0b00100, 0b00100, 0b00100},  // Y
    {0b11111, 0b00001, 0b00010, 0b00100, 0b01000, 0b10000, 0b11111},  // Z
};

struct DotMark {
  char32_t c;
  DotGlyph rows;
};
constexpr DotMark kMarks[] = {
    {U'"', {0b01010, 0b01010, 0b01010, 0, 0, 0, 0}},
    {U'\'', {0b00100, 0b00100, 0b01000, 0, 0, 0, 0}},
    {U'@', {0b01110, 0b10001, 0b00001, 0b01101, 0b10101, 0b10101, 0b01110}},
    {U'!', {0b00100, 0b00100, 0b00100, 0b00100, 0b00100, 0b00000, 0b00100}},
    {U'#', {0b01010, 0b01010, 0b11111, 0b01010, 0b11111, 0b01010, 0b01010}},
    {U'%', {0b11000, 0b11001, 0b00010, 0b00100, 0b01000, 0b10011, 0b00011}},
    {U'&', {0b01100, 0b10010, 0b10100, 0b01000, 0b10101, 0b10010, 0b01101}},
    {U'(', {0b00010, 0b00100, 0b01000, 0b01000, 0b01000, 0b00100, 0b00010}},
    {U')', {0b01000, 0b00100, 0b00010, 0b00010, 0b00010, 0b00100, 0b01000}},
    {U'*', {0b00000, 0b00100, 0b10101, 0b01110, 0b10101, 0b00100, 0b00000}},
    {U'+', {0b00000, 0b00100, 0b00100, 0b11111, 0b00100, 0b00100, 0b00000}},
    {U',', {0b00000, 0b00000, 0b00000, 0b00000, 0b01100, 0b00100, 0b01000}},
    {U'-', {0b00000, 0b00000, 0b00000, 0b11111, 0b00000, 0b00000, 0b00000}},
    {U'.', {0b00000, 0b00000, 0b00000, 0b00000, 0b00000, 0b01100, 0b01100}},
    {U'/', {0b00000, 0b00001, 0b00010, 0b00100, 0b01000, 0b10000, 0b00000}},
    {U':', {0b00000, 0b01100, 0b01100, 0b00000, 0b01100, 0b01100, 0b00000}},
    {U';', {0b00000, 0b01100, 0b01100, 0b00000, 0b01100, 0b00100, 0b01000}},
    {U'<', {0b00010, 0b00100, 0b01000, 0b10000, 0b01000, 0b00100, 0b00010}},
    {U'=', {0b00000, 0b00000, 0b11111, 0b00000, 0b11111, 0b00000, 0b00000}},
    {U'>', {0b01000, 0b00100, 0b00010, 0b00001, 0b00010, 0b00100, 0b01000}},
    {U'?', {0b01110, 0b10001, 0b00001, 0b00010, 0b00100, 0b00000, 0b00100}},
    {U'[', {0b01110, 0b01000, 0b01000, 0b01000, 0b01000, 0b01000, 0b01110}},
    {U'\\', {0b00000, 0b10000, 0b01000, 0b00100, 0b00010, 0b00001, 0b00000}},
    {U']', {0b01110, 0b00010, 0b00010, 0b00010, 0b00010, 0b00010, 0b01110}},
    {U'_', {0b00000, 0b00000, 0b00000, 0b00000, 0b00000, 0b00000, 0b11111}},
    {U'{', {0b00010, 0b00100, 0b00100, 0b01000, 0b00100, 0b00100, 0b00010}},
    {U'|', {0b00100, 0b00100, 0b00100, 0b00100, 0b00100, 0b00100, 0b00100}},
    {U'}', {0b01000, 0b00100, 0b00100, 0b00010, 0b00100, 0b00100, 0b01000}},
    {U'·', {0b00000, 0b00000, 0b01110, 0b01110, 0b01110, 0b00000, 0b00000}},
    {U'×', {0b00000, 0b10001, 0b01010, 0b00100, 0b01010, 0b10001, 0b00000}},
    {U'…', {0b00000, 0b00000, 0b00000, 0b00000, 0b00000, 0b00000, 0b10101}},
    {U'←', {0b00000, 0b00100, 0b01000, 0b11111, 0b01000, 0b00100, 0b00000}},
    {U'↑', {0b00100, 0b01110, 0b10101, 0b00100, 0b00100, 0b00100, 0b00100}},
    {U'→', {0b00000, 0b00100, 0b00010, 0b11111, 0b00010, 0b00100, 0b00000}},
    {U'↓', {0b00100, 0b00100, 0b00100, 0b00100, 0b10101, 0b01110, 0b00100}},
    {U'✎', {0b00011, 0b00101, 0b01010, 0b10100, 0b11000, 0b10000, 0b00000}},
};

// Characters that share another's glyph.
char32_t dot_alias(char32_t c) {
  switch (c) {
    case U'“': case U'”': return U'"';
    case U'‘': case U'’': case U'`': return U'\'';
    case U'–': case U'—': case U'−': return U'-';
    case U'•': return U'·';
    case U'✏': return U'✎';
    default: return c;
  }
}

// The glyph of a character, or none for the blanks that only take their cell.
std::optional<DotGlyph> dot_glyph(char32_t c) {
  if (c == U' ' || c == U'\t' || c == U'\n' || c == U'\r') return std::nullopt;
  if (c >= U'a' && c <= U'z') c -= U'a' - U'A';
  if (c >= U'0' && c <= U'9') return kDigits[c - U'0'];
  if (c >= U'A' && c <= U'Z') return kCapitals[c - U'A'];
  c = dot_alias(c);
  for (const auto& m : kMarks) {
    if (m.c == c) return m.rows;
  }
  return kFallback;
}

void draw_dot_text(RgbaFrame& frame, std::string_view text, float x, float y, float size, Colour colour) {
  const float cell = size / 7;
  std::size_t i = 0;
  for (const auto& ch : base::unicode::chars(text)) {
    const auto glyph = dot_glyph(ch.c);
    ++i;
    if (!glyph) continue;
    for (int row = 0; row < 7; ++row) {
      for (int col = 0; col < 5; ++col) {
        if (((*glyph)[row] >> (4 - col) & 1) == 0) continue;
        const float column = static_cast<float>(6 * (i - 1) + col);
        fill_rounded_rect(frame, {x + cell * column, y + cell * static_cast<float>(row), cell, cell}, 0, colour);
      }
    }
  }
}

}  // namespace

std::optional<std::filesystem::path> system_font(bool bold) {
  static const std::array<std::optional<std::filesystem::path>, 2> found = [] {
    std::array<std::optional<std::filesystem::path>, 2> faces;
    // A configuration of its own, destroyed after the two look-ups, rather than fontconfig's
    // process-wide one, which lives until the process ends.
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (config == nullptr) return faces;
    for (const bool b : {false, true}) {
      auto& face = faces[b ? 1 : 0];
      face = match_family(config, "Liberation Sans", b);
      if (!face) face = match_family(config, "DejaVu Sans", b);
    }
    FcConfigDestroy(config);
    return faces;
  }();
  return found[bold ? 1 : 0];
}

ScopedFontLookup::ScopedFontLookup(FontLookup lookup) {
  std::unique_lock hold(lookup_lock());
  previous_ = std::exchange(current_lookup(), std::move(lookup));
}

ScopedFontLookup::~ScopedFontLookup() {
  std::unique_lock hold(lookup_lock());
  current_lookup() = std::move(previous_);
}

std::optional<TextLine> text_line(std::string_view text, float size, bool bold) {
  if (!(size > 0) || !std::isfinite(size)) return std::nullopt;
  const auto path = find_font(bold);
  if (!path) return std::nullopt;
  FreeTypeFace* f = face_at(*path, size);
  if (f == nullptr) return std::nullopt;
  TextLine line;
  line.font = *path;
  line.size = size;
  // The face's own design metrics at this size, unrounded, as the typographic line uses them.
  const float per_unit = size / static_cast<float>(f->face->units_per_EM);
  line.ascent = static_cast<float>(f->face->ascender) * per_unit;
  line.descent = -static_cast<float>(f->face->descender) * per_unit;
  line.leading =
      std::max(static_cast<float>(f->face->height - f->face->ascender + f->face->descender) * per_unit, 0.0f);

  std::unique_ptr<hb_buffer_t, decltype(&hb_buffer_destroy)> buffer(hb_buffer_create(), hb_buffer_destroy);
  hb_buffer_add_utf8(buffer.get(), text.data(), static_cast<int>(text.size()), 0, static_cast<int>(text.size()));
  hb_buffer_guess_segment_properties(buffer.get());
  hb_shape(f->font, buffer.get(), nullptr, 0);
  unsigned count = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer.get(), &count);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer.get(), &count);
  float pen = 0;
  for (unsigned i = 0; i < count; ++i) {
    line.glyphs.push_back({info[i].codepoint, pen + static_cast<float>(pos[i].x_offset) / 64,
                           static_cast<float>(pos[i].y_offset) / 64});
    pen += static_cast<float>(pos[i].x_advance) / 64;
  }
  line.width = pen;
  return line;
}

std::optional<GrayMask> rasterize_text(std::string_view text, float size, bool bold) {
  const auto line = text_line(text, size, bold);
  if (!line) return std::nullopt;
  FreeTypeFace* f = face_at(line->font, line->size);
  if (f == nullptr) return std::nullopt;
  GrayMask mask;
  mask.width = static_cast<std::uint32_t>(std::max(std::ceil(line->width), 1.0f)) + 4;
  mask.height = static_cast<std::uint32_t>(std::max(std::ceil(line->ascent + line->descent + line->leading), 1.0f)) + 4;
  mask.coverage.assign(std::size_t(mask.width) * mask.height, 0);
  const float baseline = 2 + line->ascent;
  for (const auto& g : line->glyphs) {
    if (FT_Load_Glyph(f->face, g.id, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) continue;
    if (f->face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) continue;
    // The glyph's fractional pen position goes into its outline, so the mask keeps it exactly.
    const float ox = 2 + g.x, oy = baseline - g.y;
    // FreeType's y axis points up: a baseline below the pixel line moves the outline down.
    const float fx = ox - std::floor(ox), fy = oy - std::floor(oy);
    FT_Outline_Translate(&f->face->glyph->outline, static_cast<FT_Pos>(std::lround(fx * 64)),
                         -static_cast<FT_Pos>(std::lround(fy * 64)));
    if (FT_Render_Glyph(f->face->glyph, FT_RENDER_MODE_NORMAL) != 0) continue;
    const FT_Bitmap& bitmap = f->face->glyph->bitmap;
    const long left = static_cast<long>(std::floor(ox)) + f->face->glyph->bitmap_left;
    const long top = static_cast<long>(std::floor(oy)) - f->face->glyph->bitmap_top;
    for (unsigned row = 0; row < bitmap.rows; ++row) {
      const long my = top + static_cast<long>(row);
      if (my < 0 || my >= static_cast<long>(mask.height)) continue;
      for (unsigned col = 0; col < bitmap.width; ++col) {
        const long mx = left + static_cast<long>(col);
        if (mx < 0 || mx >= static_cast<long>(mask.width)) continue;
        auto& m = mask.coverage[std::size_t(my) * mask.width + std::size_t(mx)];
        m = static_cast<std::uint8_t>(std::min(255, m + bitmap.buffer[row * bitmap.pitch + col]));
      }
    }
  }
  return mask;
}

float text_width(std::string_view text, float size) {
  if (const auto line = text_line(text, size, true)) return line->width;
  const auto chars = base::unicode::char_count(text);
  return static_cast<float>(chars) * size * 6 / 7;
}

void draw_text(RgbaFrame& frame, std::string_view text, float x, float y, float size, Colour colour, bool bold) {
  if (text.empty() || !(size > 0)) return;
  if (const auto mask = rasterize_text(text, size, bold)) {
    const long left = std::lround(x) - 2, top = std::lround(y) - 2;
    const Colour opaque = colour | 0xFF000000u;
    for (std::uint32_t my = 0; my < mask->height; ++my) {
      const long py = top + my;
      if (py < 0 || py >= static_cast<long>(frame.height)) continue;
      for (std::uint32_t mx = 0; mx < mask->width; ++mx) {
        const long px = left + mx;
        if (px < 0 || px >= static_cast<long>(frame.width)) continue;
        const auto m = mask->coverage[std::size_t(my) * mask->width + mx];
        if (m == 0) continue;
        blend_pixel(frame, static_cast<std::uint32_t>(px), static_cast<std::uint32_t>(py), opaque,
                    std::min(static_cast<float>(m) / 255, 1.0f));
      }
    }
    return;
  }
  draw_dot_text(frame, text, x, y, size, colour);
}

}  // namespace marvex_capture::render
