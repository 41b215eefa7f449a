// Itemising, shaping and line breaking of one paragraph: ICU gives bidi levels, scripts and break
// opportunities, HarfBuzz shapes each run with the face fallback chose.
#include "kivra/text/engine/engine.hpp"
#include "kivra/text/engine/engine_faces.hpp"
#include "kivra/text/secret_string.hpp"

#include <hb-ot.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <unicode/ubidi.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace kivra::text::engine {

namespace {

// The UTF-16 copy ICU reads, with the byte offset of each unit. A revealed secure field reaches
// layout, so the copy's block is zeroed before its memory goes back.
struct Utf16 {
  std::vector<UChar, WipingAllocator<UChar>> units;
  std::vector<std::uint32_t> byte_of_unit;
};

Utf16 to_utf16(std::string_view text) {
  Utf16 out;
  out.units.reserve(text.size());
  out.byte_of_unit.reserve(text.size() + 1);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t at = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) c = 0xFFFD;
    UChar pair[2];
    int32_t n = 0;
    UBool error = false;
    U16_APPEND(pair, n, 2, c, error);
    (void)error;  // two units always hold one code point
    for (int32_t k = 0; k < n; ++k) {
      out.units.push_back(pair[k]);
      out.byte_of_unit.push_back(static_cast<std::uint32_t>(at));
    }
  }
  out.byte_of_unit.push_back(static_cast<std::uint32_t>(text.size()));
  return out;
}

bool sticks_to_previous(UChar32 c) {
  if (c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0x1F3FB && c <= 0x1F3FF) ||
      (c >= 0xE0020 && c <= 0xE007F)) {
    return true;
  }
  const auto type = u_charType(c);
  return type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_COMBINING_SPACING_MARK;
}

bool has_glyph(const FontCollection::Impl::FaceEntry* face, UChar32 c) {
  hb_codepoint_t glyph = 0;
  return face && hb_font_get_nominal_glyph(face->font, static_cast<hb_codepoint_t>(c), &glyph);
}

std::string script_name(UScriptCode code) {
  const char* name = uscript_getShortName(code);
  return name ? name : "Zyyy";
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::vector<Feature> parse_features(std::string_view css) {
  std::vector<Feature> out;
  std::size_t at = 0;
  while (at <= css.size()) {
    const std::size_t comma = std::min(css.find(',', at), css.size());
    const std::string item(css.substr(at, comma - at));
    hb_feature_t feature{};
    if (hb_feature_from_string(item.c_str(), static_cast<int>(item.size()), &feature)) {
      out.push_back({.tag = feature.tag, .value = feature.value});
    }
    at = comma + 1;
  }
  return out;
}

ParagraphBuilder::ParagraphBuilder(const FontCollection& fonts, std::string_view text, float scale)
    : fonts_(fonts), text_(text), scale_(scale) {}

ParagraphBuilder::~ParagraphBuilder() = default;

void ParagraphBuilder::apply(std::uint32_t start, std::uint32_t end,
                             std::function<void(Style&)> set) {
  end = std::min<std::uint32_t>(end, static_cast<std::uint32_t>(text_.size()));
  if (start >= end) return;
  edits_.push_back({start, end, std::move(set)});
}

void ParagraphBuilder::font_stack(std::uint32_t s, std::uint32_t e, std::vector<std::string> v) {
  apply(s, e, [v = std::move(v)](Style& st) { st.stack = v; });
}
void ParagraphBuilder::locale(std::uint32_t s, std::uint32_t e, std::string v) {
  apply(s, e, [v = std::move(v)](Style& st) { st.locale = v; });
}
void ParagraphBuilder::size(std::uint32_t s, std::uint32_t e, float v) {
  apply(s, e, [v](Style& st) { st.size = v; });
}
void ParagraphBuilder::weight(std::uint32_t s, std::uint32_t e, float v) {
  apply(s, e, [v](Style& st) { st.weight = v; });
}
void ParagraphBuilder::italic(std::uint32_t s, std::uint32_t e, bool v) {
  apply(s, e, [v](Style& st) { st.italic = v; });
}
void ParagraphBuilder::features(std::uint32_t s, std::uint32_t e, std::vector<Feature> v) {
  apply(s, e, [v = std::move(v)](Style& st) { st.feature_list = v; });
}
void ParagraphBuilder::features(std::uint32_t s, std::uint32_t e, std::string v) {
  apply(s, e, [v = std::move(v)](Style& st) {
    st.feature_list.reset();
    st.feature_text = v;
  });
}
void ParagraphBuilder::variations(std::uint32_t s, std::uint32_t e, std::vector<Variation> v) {
  apply(s, e, [v = std::move(v)](Style& st) { st.variations = v; });
}
void ParagraphBuilder::line_height(std::uint32_t s, std::uint32_t e, float v, bool relative) {
  apply(s, e, [v, relative](Style& st) {
    st.line_height = v;
    st.line_height_relative = relative;
  });
}
void ParagraphBuilder::letter_spacing(std::uint32_t s, std::uint32_t e, float v) {
  apply(s, e, [v](Style& st) { st.letter_spacing = v; });
}
void ParagraphBuilder::word_spacing(std::uint32_t s, std::uint32_t e, float v) {
  apply(s, e, [v](Style& st) { st.word_spacing = v; });
}
void ParagraphBuilder::break_anywhere(std::uint32_t s, std::uint32_t e, bool v) {
  apply(s, e, [v](Style& st) { st.break_anywhere = v; });
}
void ParagraphBuilder::brush(std::uint32_t s, std::uint32_t e, std::uint16_t v) {
  apply(s, e, [v](Style& st) { st.brush = v; });
}
void ParagraphBuilder::inline_box(InlineBox box) {
  box.index = std::min<std::uint32_t>(box.index, static_cast<std::uint32_t>(text_.size()));
  boxes_.push_back(box);
}

Paragraph ParagraphBuilder::build() {
  const FontCollection::Impl& fonts = fonts_.impl();
  Paragraph p;
  p.fonts_ = fonts_.keep_alive();
  p.text_ = text_;
  p.scale_ = scale_;
  const auto length = static_cast<std::uint32_t>(text_.size());

  // Style runs: split at every edit's ends, then apply the edits in order.
  std::vector<std::pair<std::uint32_t, Style>> runs{{0, defaults_}};
  const auto split = [&](std::uint32_t at) {
    auto it = std::upper_bound(runs.begin(), runs.end(), at,
                               [](std::uint32_t v, const auto& run) { return v < run.first; });
    const auto& before = *(it - 1);
    if (before.first != at) runs.insert(it, {at, before.second});
  };
  for (const auto& edit : edits_) {
    split(edit.start);
    if (edit.end < length) split(edit.end);
    for (auto& [start, style] : runs) {
      if (start >= edit.start && start < edit.end) edit.set(style);
    }
  }
  p.style_of_byte_.assign(length + 1, 0);
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const std::uint32_t end = r + 1 < runs.size() ? runs[r + 1].first : length + 1;
    for (std::uint32_t b = runs[r].first; b < end; ++b) p.style_of_byte_[b] = r;
    p.styles_.push_back(runs[r].second);
  }
  p.boxes_ = boxes_;
  std::stable_sort(p.boxes_.begin(), p.boxes_.end(),
                   [](const InlineBox& a, const InlineBox& b) { return a.index < b.index; });

  const auto first_face = [&](const Style& style) -> const FontCollection::Impl::FaceEntry* {
    for (const auto& name : style.stack) {
      if (auto id = fonts.find(name)) {
        if (auto* face = fonts.query(*id, style.weight, style.italic)) return face;
      }
    }
    return nullptr;
  };
  {
    const Style& style = p.styles_.front();
    const float px = style.size * scale_;
    if (auto* face = first_face(style)) {
      hb_font_extents_t extents{};
      hb_face_t* hb_face = hb_font_get_face(face->font);
      const float upem = static_cast<float>(hb_face_get_upem(hb_face));
      hb_font_get_h_extents(face->font, &extents);
      p.default_ascent_ = static_cast<float>(extents.ascender) / upem * px;
      p.default_descent_ = -static_cast<float>(extents.descender) / upem * px;
    } else {
      p.default_ascent_ = 0.8f * px;
      p.default_descent_ = 0.2f * px;
    }
  }

  const Utf16 u16 = to_utf16(text_.view());
  const auto units = static_cast<int32_t>(u16.units.size());
  p.level_of_byte_.assign(length + 1, 0);
  p.advance_of_byte_.assign(length + 1, 0);
  p.break_of_byte_.assign(length + 1, 0);
  p.char_start_.assign(length + 1, false);

  // Below U+0590 there is no right-to-left letter and no directional control, so such a text is
  // left to right at level 0 throughout. It skips ICU's bidi pass, which grows its table of
  // paragraphs one separator at a time: a text of many lines cost time in their square.
  const bool may_be_rtl = std::ranges::any_of(u16.units, [](UChar u) { return u >= 0x0590; });
  UErrorCode status = U_ZERO_ERROR;
  UBiDi* bidi = may_be_rtl ? ubidi_openSized(units, 0, &status) : nullptr;
  if (bidi && units > 0 && U_SUCCESS(status)) {
    ubidi_setPara(bidi, u16.units.data(), units, UBIDI_DEFAULT_LTR, nullptr, &status);
  }
  if (bidi && units > 0 && U_SUCCESS(status)) {
    p.base_level_ = ubidi_getParaLevel(bidi);
    const UBiDiLevel* levels = ubidi_getLevels(bidi, &status);
    if (U_SUCCESS(status)) {
      for (int32_t u = 0; u < units; ++u) {
        for (auto b = u16.byte_of_unit[u]; b < u16.byte_of_unit[u + 1]; ++b) p.level_of_byte_[b] = levels[u];
      }
    }
  }
  if (bidi) ubidi_close(bidi);

  // Break opportunities and grapheme starts, as byte offsets.
  const std::string locale = p.styles_.front().locale;
  for (const auto kind : {UBRK_LINE, UBRK_CHARACTER}) {
    status = U_ZERO_ERROR;
    UBreakIterator* it = ubrk_open(kind, locale.c_str(), u16.units.data(), units, &status);
    if (U_FAILURE(status)) continue;
    for (int32_t at = ubrk_first(it); at != UBRK_DONE; at = ubrk_next(it)) {
      const std::uint32_t b = u16.byte_of_unit[static_cast<std::size_t>(at)];
      if (kind == UBRK_CHARACTER) {
        p.char_start_[b] = true;
      } else if (at > 0) {
        const int32_t rule = ubrk_getRuleStatus(it);
        p.break_of_byte_[b] = (rule >= UBRK_LINE_HARD && rule < UBRK_LINE_HARD_LIMIT) ? 2 : 1;
      }
    }
    ubrk_close(it);
  }

  // Itemise: a run holds one bidi level, style, face and script.
  struct Item {
    std::uint32_t start, end;
    std::uint8_t level;
    std::size_t style;
    const FontCollection::Impl::FaceEntry* face;
    UScriptCode script;
  };
  std::vector<Item> items;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text_.view().data());
  UScriptCode script = USCRIPT_COMMON;
  const FontCollection::Impl::FaceEntry* previous = nullptr;
  for (int32_t i = 0; i < static_cast<int32_t>(length);) {
    const auto at = static_cast<std::uint32_t>(i);
    UChar32 c = 0;
    U8_NEXT(bytes, i, static_cast<int32_t>(length), c);
    if (c < 0) c = 0xFFFD;
    status = U_ZERO_ERROR;
    UScriptCode own = uscript_getScript(c, &status);
    const bool common = own == USCRIPT_COMMON || own == USCRIPT_INHERITED || U_FAILURE(status);
    if (!common) script = own;
    const std::size_t style_index = p.style_of_byte_[at];
    const Style& style = p.styles_[style_index];
    const FontCollection::Impl::FaceEntry* face = nullptr;
    if (previous && (sticks_to_previous(c) || c < 0x20 || (common && has_glyph(previous, c)))) {
      face = previous;
    }
    for (std::size_t k = 0; !face && k < style.stack.size(); ++k) {
      if (auto id = fonts.find(style.stack[k])) {
        auto* candidate = fonts.query(*id, style.weight, style.italic);
        if (has_glyph(candidate, c)) face = candidate;
      }
    }
    if (!face) {
      for (FamilyId id : fonts_.fallbacks(script_name(common ? USCRIPT_COMMON : own), style.locale)) {
        auto* candidate = fonts.query(id, style.weight, style.italic);
        if (has_glyph(candidate, c)) {
          face = candidate;
          break;
        }
      }
    }
    if (!face) face = previous ? previous : first_face(style);
    previous = face;
    const auto end = static_cast<std::uint32_t>(i);
    const std::uint8_t level = p.level_of_byte_[at];
    if (!items.empty() && items.back().level == level && items.back().style == style_index &&
        items.back().face == face && (common || items.back().script == script)) {
      items.back().end = end;
    } else {
      items.push_back({at, end, level, style_index, face, script});
    }
    if (!common) items.back().script = script;
  }

  hb_buffer_t* buffer = hb_buffer_create();
  for (const Item& item : items) {
    const Style& style = p.styles_[item.style];
    const float px = style.size * scale_;
    Run run;
    run.face = item.face ? &item.face->face : nullptr;
    run.size = px;
    run.start = item.start;
    run.end = item.end;
    run.level = item.level;
    run.brush = style.brush;
    run.style = item.style;
    if (!item.face) {
      p.runs_.push_back(std::move(run));
      continue;
    }
    hb_font_t* font = hb_font_create_sub_font(item.face->font);
    const int scaled = static_cast<int>(std::lround(px * 64.0f));
    hb_font_set_scale(font, scaled, scaled);
    std::vector<hb_variation_t> variations;
    for (const Variation& v : style.variations) variations.push_back({v.tag, v.value});
    if (!variations.empty()) hb_font_set_variations(font, variations.data(), static_cast<unsigned>(variations.size()));
    unsigned coord_count = 0;
    const int* coords = hb_font_get_var_coords_normalized(font, &coord_count);
    for (unsigned c = 0; c < coord_count; ++c) run.coords.push_back(static_cast<std::int16_t>(coords[c]));
    if (style.italic && !item.face->face.italic) run.oblique = 12;
    std::vector<hb_feature_t> features;
    const auto list = style.feature_list ? *style.feature_list : parse_features(style.feature_text);
    for (const Feature& f : list) {
      features.push_back({f.tag, f.value, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END});
    }
    hb_buffer_clear_contents(buffer);
    hb_buffer_add_utf8(buffer, text_.view().data(), static_cast<int>(length), item.start,
                       static_cast<int>(item.end - item.start));
    hb_buffer_set_direction(buffer, (item.level & 1) ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_set_script(buffer, hb_script_from_string(script_name(item.script).c_str(), -1));
    if (!style.locale.empty()) hb_buffer_set_language(buffer, hb_language_from_string(style.locale.c_str(), -1));
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(font, buffer, features.data(), static_cast<unsigned>(features.size()));
    unsigned count = 0;
    const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
    hb_font_extents_t extents{};
    hb_font_get_h_extents(font, &extents);
    run.ascent = static_cast<float>(extents.ascender) / 64.0f;
    run.descent = -static_cast<float>(extents.descender) / 64.0f;
    const auto metric = [&](hb_ot_metrics_tag_t tag) {
      hb_position_t v = 0;
      return hb_ot_metrics_get_position(font, tag, &v) ? static_cast<float>(v) / 64.0f : 0.0f;
    };
    run.cap_height = metric(HB_OT_METRICS_TAG_CAP_HEIGHT);
    run.strike_offset = metric(HB_OT_METRICS_TAG_STRIKEOUT_OFFSET);
    run.strike_size = metric(HB_OT_METRICS_TAG_STRIKEOUT_SIZE);
    float pen = 0;
    for (unsigned g = 0; g < count; ++g) {
      const std::uint32_t cluster = infos[g].cluster;
      // A line break ends its line and draws nothing; fonts map it to their missing-glyph box.
      if (text_.view()[cluster] == '\n' || text_.view()[cluster] == '\r') continue;
      float advance = static_cast<float>(positions[g].x_advance) / 64.0f;
      const Style& at = p.styles_[p.style_of_byte_[cluster]];
      const bool cluster_start = g == 0 || infos[g - 1].cluster != cluster;
      if (cluster_start) advance += at.letter_spacing * scale_;
      if (cluster_start && text_.view()[cluster] == ' ') advance += at.word_spacing * scale_;
      run.glyphs.push_back({.id = infos[g].codepoint,
                            .x = pen + static_cast<float>(positions[g].x_offset) / 64.0f,
                            .y = -static_cast<float>(positions[g].y_offset) / 64.0f,
                            .advance = advance,
                            .cluster = cluster});
      p.advance_of_byte_[cluster] += advance;
      pen += advance;
    }
    run.advance = pen;
    hb_font_destroy(font);
    p.runs_.push_back(std::move(run));
  }
  hb_buffer_destroy(buffer);
  return p;
}

Paragraph::~Paragraph() = default;
Paragraph::Paragraph(const Paragraph&) = default;
Paragraph& Paragraph::operator=(const Paragraph&) = default;

float Paragraph::width() const {
  float width = 0;
  for (const Line& line : lines_) width = std::max(width, line.width);
  return width;
}

float Paragraph::height() const {
  return lines_.empty() ? 0.0f : lines_.back().top + lines_.back().height;
}

void Paragraph::begin_lines() {
  lines_.clear();
  cursor_ = 0;
  done_ = false;
}

bool Paragraph::next_line(float start_x, std::optional<float> max_advance) {
  if (done_) return false;
  const auto length = static_cast<std::uint32_t>(text_.size());
  const std::uint32_t s = cursor_;
  if (s >= length && !lines_.empty() && lines_.back().ends_by != LineEnd::Explicit) {
    done_ = true;
    return false;
  }
  std::uint32_t end = length;
  LineEnd ends_by = LineEnd::End;
  if (s < length) {
    std::optional<std::uint32_t> best;
    LineEnd best_kind = LineEnd::Wrap;
    float width = 0;
    float trailing = 0;
    std::size_t box = 0;
    while (box < boxes_.size() && boxes_[box].index < s) ++box;
    for (std::uint32_t i = s; i < length; ++i) {
      while (box < boxes_.size() && boxes_[box].index == i) width += boxes_[box++].width;
      width += advance_of_byte_[i];
      trailing = is_space(text_.view()[i]) ? trailing + advance_of_byte_[i] : 0;
      const std::uint32_t pos = i + 1;
      if (break_of_byte_[pos] == 0) continue;
      const bool explicit_break = break_of_byte_[pos] == 2;
      const bool fits = !max_advance || width - trailing <= *max_advance;
      if (!fits && best) break;
      if (!fits && styles_[style_of_byte_[s]].break_anywhere) {
        // A word wider than the line breaks at the last grapheme that still fits, one at least.
        float w = 0;
        std::uint32_t cut = s;
        for (std::uint32_t k = s; k < pos; ++k) {
          if (k > s && char_start_[k] && w > *max_advance) break;
          if (k > s && char_start_[k]) cut = k;
          w += advance_of_byte_[k];
        }
        if (w <= *max_advance) cut = pos;
        best = cut > s ? cut : pos;
        best_kind = LineEnd::Wrap;
        break;
      }
      best = pos;
      best_kind = explicit_break ? LineEnd::Explicit : LineEnd::Wrap;
      if (explicit_break || !fits) break;
    }
    end = best.value_or(length);
    ends_by = end >= length && best_kind != LineEnd::Explicit ? LineEnd::End : best_kind;
  } else {
    done_ = true;
  }
  cursor_ = end;

  Line line;
  line.start = s;
  line.end = end;
  line.ends_by = ends_by;
  line.start_x = start_x;
  line.max_advance = max_advance;
  line.top = lines_.empty() ? 0.0f : lines_.back().top + lines_.back().height;
  // Runs are cut at the line's inline boxes too, so that the text after a box can make room for it.
  std::vector<std::uint32_t> cuts;
  for (const InlineBox& b : boxes_) {
    if (b.index > s && b.index < end) cuts.push_back(b.index);
  }
  std::sort(cuts.begin(), cuts.end());
  std::vector<Run> pieces;
  for (const Run& run : runs_) {
    if (run.end <= s || run.start >= end) continue;
    const std::uint32_t from = std::max(run.start, s);
    const std::uint32_t to = std::min(run.end, end);
    for (std::uint32_t a = from; a < to;) {
      const auto next_cut = std::upper_bound(cuts.begin(), cuts.end(), a);
      const std::uint32_t b = next_cut != cuts.end() && *next_cut < to ? *next_cut : to;
      Run piece = run;
      piece.start = a;
      piece.end = b;
      piece.glyphs.clear();
      // Positions are re-based on the piece: each glyph keeps its offset from its own pen position.
      float original_pen = 0;
      float pen = 0;
      for (const Glyph& g : run.glyphs) {
        const float offset = g.x - original_pen;
        original_pen += g.advance;
        if (g.cluster < piece.start || g.cluster >= piece.end) continue;
        Glyph moved = g;
        moved.x = pen + offset;
        piece.glyphs.push_back(moved);
        pen += g.advance;
      }
      piece.advance = pen;
      pieces.push_back(std::move(piece));
      a = b;
    }
  }
  std::vector<UBiDiLevel> levels;
  for (const Run& run : pieces) levels.push_back(run.level);
  std::vector<int32_t> order(pieces.size());
  if (!pieces.empty()) ubidi_reorderVisual(levels.data(), static_cast<int32_t>(levels.size()), order.data());
  float x = 0;
  float ascent = 0;
  float descent = 0;
  float height = 0;
  const auto line_height_of = [&](const Style& style) {
    const float size = style.size * scale_;
    if (style.line_height <= 0) return 1.25f * size;
    return style.line_height_relative ? style.line_height * size : style.line_height * scale_;
  };
  // In left-to-right text the boxes before a run (their byte offset at or before its start) push
  // it right, as they push the boxes after them.
  float boxes_before = 0;
  std::size_t next_box = 0;
  std::vector<const InlineBox*> line_boxes;
  for (const InlineBox& b : boxes_) {
    if (b.index >= s && b.index <= end && !(b.index == end && end < length)) line_boxes.push_back(&b);
  }
  std::stable_sort(line_boxes.begin(), line_boxes.end(),
                   [](const InlineBox* a, const InlineBox* b) { return a->index < b->index; });
  for (int32_t index : order) {
    Run run = std::move(pieces[static_cast<std::size_t>(index)]);
    if (!(base_level_ & 1)) {
      while (next_box < line_boxes.size() && line_boxes[next_box]->index <= run.start) {
        boxes_before += line_boxes[next_box++]->width;
      }
    }
    run.x = x + boxes_before;
    x += run.advance;
    ascent = std::max(ascent, run.ascent);
    descent = std::max(descent, run.descent);
    height = std::max(height, line_height_of(styles_[run.style]));
    line.runs.push_back(std::move(run));
  }
  if (line.runs.empty()) {
    ascent = default_ascent_;
    descent = default_descent_;
    height = line_height_of(styles_[style_of_byte_[std::min(s, length)]]);
  }
  float trailing = 0;
  for (std::uint32_t i = end; i > s && is_space(text_.view()[i - 1]); --i) trailing += advance_of_byte_[i - 1];
  float box_x = 0;
  std::uint32_t byte = s;
  for (const InlineBox& b : boxes_) {
    if (b.index < s || b.index > end || (b.index == end && end < length)) continue;
    while (byte < b.index) box_x += advance_of_byte_[byte++];
    line.boxes.push_back(b);
    line.box_x.push_back(box_x);
    box_x += b.width;
    x += b.width;
  }
  line.width = std::max(0.0f, x - trailing);
  line.height = height;
  line.baseline = line.top + (height - (ascent + descent)) / 2 + ascent;
  lines_.push_back(std::move(line));
  if (end >= length && ends_by != LineEnd::Explicit) done_ = true;
  return true;
}

void Paragraph::align(Alignment alignment, std::optional<float> width) {
  const float paragraph_width = this->width();
  for (Line& line : lines_) {
    const float available = width ? *width : line.max_advance.value_or(paragraph_width);
    const float room = std::max(0.0f, available - line.start_x - line.width);
    const bool rtl_line = base_level_ & 1;
    switch (alignment) {
      case Alignment::Start:
      case Alignment::Justify:
        line.offset = rtl_line ? room : 0;
        break;
      case Alignment::End:
        line.offset = rtl_line ? 0 : room;
        break;
      case Alignment::Left:
        line.offset = 0;
        break;
      case Alignment::Center:
        line.offset = room / 2;
        break;
      case Alignment::Right:
        line.offset = room;
        break;
    }
  }
}

}  // namespace kivra::text::engine

namespace kivra::text::engine {

namespace {

// The line holding a byte: the last line that starts at or before it.
const Line* line_of(std::span<const Line> lines, std::uint32_t byte) {
  const Line* found = lines.empty() ? nullptr : &lines.front();
  for (const Line& line : lines) {
    if (line.start <= byte) found = &line;
  }
  return found;
}

}  // namespace

Paragraph::Caret Paragraph::caret(std::uint32_t byte) const {
  const Line* line = line_of(lines_, byte);
  if (!line) return {};
  const float left = line->start_x + line->offset;
  Caret caret{.x = left, .top = line->top, .height = line->height};
  for (const Run& run : line->runs) {
    if (byte < run.start || byte >= run.end) continue;
    // The cluster holding the byte; a right-to-left cluster's caret stands at its right edge.
    const Glyph* holder = nullptr;
    for (const Glyph& g : run.glyphs) {
      if (g.cluster <= byte && (!holder || g.cluster > holder->cluster)) holder = &g;
    }
    if (holder) caret.x = left + run.x + holder->x + ((run.level & 1) ? holder->advance : 0);
    return caret;
  }
  // Past every run of the line: its end on the side the text runs to.
  caret.x = left + ((base_level_ & 1) ? 0 : line->width);
  return caret;
}

std::uint32_t Paragraph::hit_test(float x, float y) const {
  if (lines_.empty()) return 0;
  const Line* line = &lines_.back();
  for (const Line& candidate : lines_) {
    if (y < candidate.top + candidate.height) {
      line = &candidate;
      break;
    }
  }
  const float local = x - line->start_x - line->offset;
  std::optional<std::uint32_t> best;
  float best_distance = 0;
  const auto consider = [&](std::uint32_t byte, float edge) {
    const float distance = std::abs(edge - local);
    if (!best || distance < best_distance) {
      best = byte;
      best_distance = distance;
    }
  };
  for (const Run& run : line->runs) {
    const bool rtl = run.level & 1;
    for (const Glyph& g : run.glyphs) {
      const float lead = run.x + g.x;
      const float trail = lead + g.advance;
      // The edge before a cluster is its left in left-to-right text, its right otherwise.
      consider(g.cluster, rtl ? trail : lead);
    }
  }
  // The line's end: before a wrap or an explicit break, the last character stays on this line.
  std::uint32_t end = line->end;
  if (line->ends_by != LineEnd::End && end > line->start) {
    --end;
    while (end > line->start && !char_start_[end]) --end;
  }
  consider(end, (base_level_ & 1) ? 0 : line->width);
  return best.value_or(line->start);
}

}  // namespace kivra::text::engine
