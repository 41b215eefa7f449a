#pragma once
// A window's text engine: it owns the fonts it registered, lays styled text out into paragraphs
// through the text engine, and keeps the layouts across commits.

#include "kivra/text/text_spec.hpp"
#include "kivra/text/atlas.hpp"
#include "kivra/text/engine/engine.hpp"
#include "kivra/text/families.hpp"
#include "kivra/text/fonts/system_fonts.hpp"
#include "kivra/text/hash.hpp"
#include "kivra/text/icon.hpp"
#include "kivra/pixels/pixels.hpp"
#include "kivra/text/layout_cache.hpp"
#include "kivra/text/line_break.hpp"
#include "kivra/text/glyph_cache.hpp"
#include "kivra/text/glyph_emit.hpp"
#include "kivra/text/smoothing.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kivra::text {

namespace trak {
struct Trak;
}
namespace run {
struct RunLayout;
}
namespace decorations {
struct PaintedDeco;
struct RingEntry;
struct StrikeEntry;
}  // namespace decorations

using Layout = engine::Paragraph;
using SharedLayout = std::shared_ptr<Layout>;
using FontData = std::span<const std::byte>;

namespace fallback {
// Bit 0: the route overlaps a monospace span; bit 1: an emoji route.
using Route = std::uint8_t;
}  // namespace fallback

struct Range {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  float amount = 0;
};

struct ParagraphRequest {
  std::string text;
  float scale = 1;
  std::vector<std::string> base_stack;
  std::string locale;
  el::text_spec::TextFont font;
  float tracking = 0;
  std::vector<std::optional<float>> span_tracking;
  bool ligatures_off = false;
  std::vector<engine::Feature> parsed_features;
  std::vector<engine::Feature> features_no_ligatures;
  bool use_parsed_features = false;
  std::shared_ptr<const std::vector<engine::Variation>> default_variations;
  bool break_anywhere = false;
  std::vector<span::Span> spans;
  std::vector<std::string> code_families;
  std::vector<std::shared_ptr<const std::vector<engine::Variation>>> span_variations;
  struct RouteRange {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    fallback::Route route = 0;
  };
  std::vector<RouteRange> routes;
  std::array<std::optional<std::vector<std::string>>, 4> route_families;
  std::vector<PillBox> pills;
  line_break::LineBreakParams line_break;
};

// An elided layout kept between commits, under its elision key. `text_hash` names the full text
// that was elided, so that an edit of that text can drop it.
struct KeptElision {
  SharedLayout layout;
  std::uint64_t prefix_end = 0;
  std::uint64_t suffix_start = 0;
  std::uint64_t text_hash = 0;
  std::uint32_t last_used = 0;
  std::uint32_t cost = 0;
};
inline std::uint32_t cost_of(const KeptElision& kept) { return kept.cost; }

// The font record's variations at a size (logical pixels), with its optical size rule applied.
std::vector<engine::Variation> style_variations(const el::text_spec::TextFont& font, float size);

class TextSystem {
 public:
  // With no fonts, the built-in Inter faces.
  TextSystem(std::span<const FontData> fonts, families::Pair families);
  // The same over a given system font index in place of the process's.
  TextSystem(std::span<const FontData> fonts, families::Pair families, const fonts::SystemFontIndex& index);
  // With the thread's chosen families when a choice has been made, else the defaults.
  static TextSystem for_window(std::span<const FontData> fonts, families::Pair defaults);
  static TextSystem for_window(std::span<const FontData> fonts, families::Pair defaults,
                               const fonts::SystemFontIndex& index);
  TextSystem(TextSystem&&) noexcept;
  TextSystem& operator=(TextSystem&&) noexcept;
  ~TextSystem();

  // Families
  bool set_families(std::string primary, std::string secondary);
  bool follow_chosen();
  bool families_behind() const;
  const families::Pair& families() const { return families_; }
  std::span<const std::string> system_families() const { return system_families_; }
  const std::optional<std::string>& emoji_family() const { return emoji_family_; }
  // The mathematical fonts found once a text needed them; absent before.
  const std::optional<std::vector<std::string>>& symbol_families() const { return symbol_families_; }
  // Bit k: the script fallbacks of row k (Hebrew, Arabic, Devanagari, Bengali, Thai) were looked
  // for; and how many such lookups were made.
  std::uint32_t loaded_scripts() const { return loaded_scripts_; }
  std::uint32_t script_loads() const { return script_loads_; }
  // The CJK files were registered: the first text with a CJK character, or a family that only a
  // CJK file can bring, opens them; a text system that shows none never reads them.
  bool cjk_loaded() const { return cjk_loaded_; }
  const std::vector<std::string>& mono_system_families();
  bool mono_generic() const { return mono_generic_; }
  // The first face a selection's families give, without the system and symbol tails; null when
  // none is registered.
  const engine::Face* primary_font(const tok::Family& family, float weight, bool italic);
  // The tracking table of a selection's primary font, read once per font and per selection.
  std::shared_ptr<const trak::Trak> selection_trak(const tok::Family& family, float weight, bool italic);
  // The default variations of a selection: its primary font's hidden axes at the selection's
  // weight, found once per selection and shared; empty for a font without them.
  using Variations = std::shared_ptr<const std::vector<engine::Variation>>;
  Variations selection_axes(const tok::Family& family, float weight, bool italic);

  // Layout
  struct Size {
    float width = 0;
    float height = 0;
  };
  Size measure(std::string_view text, const el::text_spec::TextFont& font, float scale);
  SharedLayout layout_rich(std::string_view text, std::span<const span::Span> spans,
                           const el::text_spec::TextFont& font, hash::WrapWidth wrap_width, float scale);
  // An element's text: its spans, blocks and pills, its stored hash when computed at `scale`.
  SharedLayout layout_for_spec(const el::text_spec::TextSpec& spec, hash::WrapWidth wrap_width,
                               std::uint8_t alignment, float scale);
  SharedLayout layout_spans(std::optional<std::uint64_t> known_hash, std::string_view text,
                            std::span<const span::Span> spans, std::span<const edit::model::Block> blocks,
                            std::span<const span::PillChip> pills, const el::text_spec::TextFont& font,
                            hash::WrapWidth wrap_width, std::uint8_t alignment, bool break_anywhere,
                            bool cacheable, float scale);
  SharedLayout layout_live(std::string_view text, const el::text_spec::TextFont& font, float scale);
  Layout build_paragraph(const ParagraphRequest& request, std::span<const Range> letter_spacing,
                         std::span<const Range> word_spacing);
  void clear_caches();
  // The grapheme-addressed layout of a whole unwrapped text (`text_hash` its run hash), shared
  // while the run-layout cache keeps it.
  std::shared_ptr<const run::RunLayout> run_layout(std::string_view text, std::uint64_t text_hash,
                                                   const el::text_spec::TextFont& font, float scale);
  using RunLayoutMap =
      std::unordered_map<std::uint64_t, layout_cache::Entry<std::shared_ptr<const run::RunLayout>>, layout_cache::KeyHash>;
  const RunLayoutMap& run_layouts() const { return run_layouts_; }

  // Glyphs. The ink levels of the next emission: the default colour's first, then one per span
  // (a span without a colour repeats the default's).
  void set_glyph_inks(const color::Color& color, std::span<const span::Span> spans);
  std::span<const std::uint8_t> inks() const { return inks_; }
  // Added to every glyph while one element's glyphs are emitted; paint resets it to (0, 0).
  void set_glyph_offset(float x, float y) { glyph_offset_ = {x, y}; }
  // Appends the glyphs of the lines that meet [band_top, band_bottom] (layout units): `origin` is
  // where the layout's origin lands in target pixels, `scale` takes layout units to them.
  void glyphs_in_band(const Layout& layout, float origin_x, float origin_y, bool with_offsets,
                      std::vector<atlas::GlyphQuad>& out, float scale, float band_top, float band_bottom);
  void glyphs_for_layout(const Layout& layout, float origin_x, float origin_y, bool with_offsets,
                         std::vector<atlas::GlyphQuad>& out);
  void glyphs_for_layout_scaled(const Layout& layout, float origin_x, float origin_y, bool with_offsets,
                                std::vector<atlas::GlyphQuad>& out, float scale);
  // One glyph at (x, y) target pixels: found in the atlas or rasterised into it, appended to `out`.
  void emit_glyph(glyph_emit::EmitResult& result, const glyph_emit::RunFont& run, std::span<const std::int16_t> coords,
                  std::uint32_t glyph, float x, float y, std::uint32_t text_offset, float scale,
                  std::vector<atlas::GlyphQuad>& out);
  // What emission needs of a glyph run whose line has this baseline.
  static glyph_emit::RunFont run_font(const engine::Run& run, float baseline);
  // The glyphs of the grapheme starting at `byte` of a run layout, at scale 1 with the layout's
  // origin at (x, y); each quad's text offset is `byte`. Nothing off a grapheme start.
  void glyphs_in(const run::RunLayout& run, std::uint32_t byte, float origin_x, float origin_y,
                 std::vector<atlas::GlyphQuad>& out);
  // Decorations, appended in device pixels with the layout's origin at (x, y): span backgrounds
  // (ringed by the last overlapping ring entry) and underlines; highlights up to `visible_end`;
  // strike-through lines, coloured by their entry, else by a span covering them, else `fallback`.
  void decorations_with_rings(const Layout& layout, std::span<const span::Span> spans,
                              std::span<const decorations::RingEntry> rings, float origin_x, float origin_y,
                              std::vector<decorations::PaintedDeco>& out, float scale) const;
  void highlight_decorations(const Layout& layout, std::span<const span::TextHighlight> highlights,
                             std::uint32_t visible_end, float origin_x, float origin_y,
                             std::vector<decorations::PaintedDeco>& out, float scale) const;
  void strike_decorations(const Layout& layout, std::span<const span::Span> spans,
                          std::span<const decorations::StrikeEntry> strikes, const color::Color& fallback,
                          float origin_x, float origin_y, float scale, std::vector<decorations::PaintedDeco>& out) const;
  // `glyphs_in_band` through the glyph cache: a layout painted again with the same inks, scale and
  // switches re-places its kept glyph records.
  void glyphs_in_band_cached(const SharedLayout& layout, float origin_x, float origin_y, bool with_offsets,
                             std::vector<atlas::GlyphQuad>& out, float scale, float band_top, float band_bottom);
  // An icon at `size` pixels with its top-left at (x, y), rasterised once per icon and size; none
  // for an icon without ink, of size 0 or too large for a page, or when the atlas has no room.
  std::optional<atlas::GlyphQuad> icon_quad(const icon::Icon& icon, std::uint32_t size, float x, float y);
  // The frame start: the atlas (bit k of `pinned` keeps page k for retained layers), then the
  // glyph cache.
  void begin_frame_pinned(std::uint32_t pinned);
  const glyph_cache::GlyphCache& glyph_cache() const { return glyph_cache_; }
  // The colour image of a quad whose `image` is n ≥ 1; none for another number.
  std::shared_ptr<const pixels::Pixels> color_image(std::uint32_t n) const {
    return n >= 1 && n <= color_images_.size() ? color_images_[n - 1] : nullptr;
  }
  std::size_t color_image_count() const { return color_images_.size(); }
  std::uint64_t color_bytes() const { return color_bytes_; }
  atlas::Atlas& glyph_atlas() { return atlas_; }
  const atlas::Atlas& glyph_atlas() const { return atlas_; }
  // Light text on dark grounds is thickened a little; a window may turn it off.
  bool ink_embolden = true;
  // Curves are drawn as short lines, and small whole sizes are hinted vertically; nothing turns
  // these off but tests.
  bool flatten_curves = true;
  bool hint_small_sizes = true;
  macos::smoothing::Switches raster_switches() const { return {ink_embolden, flatten_curves, hint_small_sizes}; }
  const macos::smoothing::hint::Cache& hint_cache() const { return hint_cache_; }

  // Elided layouts by elision key; a concealed text never reaches it.
  std::unordered_map<std::uint64_t, KeptElision, layout_cache::KeyHash> elision_cache;

  // Commits
  void release_text(std::uint64_t text_hash) { released_.insert(text_hash); }
  void end_commit();
  std::uint32_t commit() const { return commit_; }

  // What the caches hold and what they did, for the tests and the tooling.
  std::uint64_t full_layouts() const { return full_layouts_; }
  std::uint64_t relayouts() const { return relayouts_; }
  using LayoutMap = std::unordered_map<std::uint64_t, layout_cache::Entry<SharedLayout>, layout_cache::KeyHash>;
  const LayoutMap& layouts() const { return layouts_; }
  LayoutMap& layouts_for_test() { return layouts_; }
  const std::unordered_map<std::uint64_t, std::uint64_t>& text_index() const { return text_index_; }
  const std::unordered_set<std::uint64_t>& released() const { return released_; }
  const engine::FontCollection& fonts() const { return *fonts_; }
  std::span<const engine::FamilyId> given_families() const { return given_families_; }

 private:
  std::vector<engine::FamilyId> register_files(const std::vector<std::string>& paths);
  void follow_language();
  std::vector<std::string> resolve(const std::string& list, const std::string& fallback_list);
  std::vector<std::string> base_stack(const el::text_spec::TextFont& font);
  std::vector<std::string> code_stack();
  // Registers the system's fonts for the scripts and symbols a text needs, once each.
  void load_script_fallbacks(std::string_view text);
  // Registers the CJK files and sets the CJK fallback rows, once.
  void load_cjk_fallbacks();
  // Opens the CJK files first when `name` is a family no registered file has and a CJK file may.
  void want_family(std::string_view name);
  // Emoji sequences and mathematical letters get routes to their own fonts.
  void add_routes(std::string_view text, std::span<const span::Span> spans, ParagraphRequest& request);
  void store(std::uint64_t key, std::uint64_t text_hash, const SharedLayout& layout, std::size_t text_length);
  // The extra word spacing of the tabs that expand in a text (logical pixels, per tab byte).
  std::vector<Range> tab_stops(std::string_view text, std::span<const span::Span> spans,
                               const el::text_spec::TextFont& font, float scale);

  std::unique_ptr<engine::FontCollection> fonts_;
  const fonts::SystemFontIndex* index_;
  std::vector<engine::FamilyId> given_families_;
  families::Pair families_;
  std::uint64_t families_epoch_ = 0;
  bool mono_generic_ = false;
  std::vector<std::string> system_families_;
  std::optional<std::string> emoji_family_;
  std::optional<std::vector<std::string>> mono_system_families_;
  std::optional<std::vector<std::string>> symbol_families_;
  std::uint32_t loaded_scripts_ = 0;
  std::uint32_t script_loads_ = 0;
  bool cjk_loaded_ = false;
  // The families chosen when the system was made, which the CJK fallback rows leave out.
  std::vector<std::string> cjk_chosen_;
  std::map<std::string, std::vector<engine::FamilyId>> loaded_files_;
  std::uint64_t language_epoch_ = 0;
  std::optional<std::string> language_;
  // Absent tables are kept too, so that a font without tracking is read once.
  std::map<std::pair<std::uint64_t, std::uint32_t>, std::shared_ptr<const trak::Trak>> font_traks_;
  std::map<std::tuple<tok::Family::Kind, std::string, float, bool>, std::shared_ptr<const trak::Trak>> selection_traks_;
  std::map<std::tuple<tok::Family::Kind, std::string, float, bool>, Variations> selection_axes_;
  std::shared_ptr<const trak::Trak> face_trak(const engine::Face& face);
  // Runs whose font's own tracking differs from the spacing they were built with (a fallback
  // font, say) get their own, neighbours of equal spacing sharing a range; none when all agree.
  std::vector<Range> run_spacing(const Layout& layout, const ParagraphRequest& request, bool automatic);

  // The x of every grapheme of a line in visual order, with its first byte, for text offsets.
  void grapheme_table(const Layout& layout, const engine::Line& line);
  std::uint32_t offset_at(float pen) const;

  atlas::Atlas atlas_;
  macos::smoothing::hint::Cache hint_cache_;
  glyph_cache::GlyphCache glyph_cache_;
  // Colour glyphs by their key without phase, emboldening, switches or slant.
  struct ColorGlyph {
    std::uint32_t image = 0;  // 1-based into the image list
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool used = false;
  };
  std::unordered_map<atlas::GlyphKey, ColorGlyph, atlas::GlyphKeyHash> color_glyphs_;
  std::vector<std::shared_ptr<const pixels::Pixels>> color_images_;
  std::uint64_t color_bytes_ = 0;
  void trim_color_glyphs();
  std::vector<std::pair<float, std::uint32_t>> graphemes_;
  std::vector<std::uint32_t> bounds_;
  std::vector<std::uint32_t> starts_;
  std::vector<std::uint8_t> inks_{0};
  std::array<float, 2> glyph_offset_{};

  LayoutMap layouts_;
  RunLayoutMap run_layouts_;
  std::unordered_map<std::uint64_t, std::uint64_t> text_index_;
  std::unordered_set<std::uint64_t> released_;
  std::uint32_t commit_ = 0;
  std::uint64_t full_layouts_ = 0;
  std::uint64_t relayouts_ = 0;
};

}  // namespace kivra::text
