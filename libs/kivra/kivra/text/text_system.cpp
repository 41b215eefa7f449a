#include "kivra/text/text_system.hpp"
#include "kivra/text/run.hpp"

#include "kivra/text/hidden_axes.hpp"

#include "kivra/text/secret_string.hpp"
#include "kivra/text/fonts/builtin.hpp"
#include "kivra/text/language.hpp"
#include "kivra/text/measure.hpp"
#include "kivra/text/trak.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/unicode_text.hpp"
#include "kivra/text/grapheme.hpp"

namespace kivra::text {

namespace {

using el::text_spec::OpticalSize;
using el::text_spec::TextFont;

// A CSS family list's names, unquoted, in order.
std::vector<std::string> family_names(const std::string& list) {
  std::vector<std::string> names;
  std::size_t at = 0;
  while (at <= list.size()) {
    const std::size_t comma = std::min(list.find(',', at), list.size());
    std::string name(base::unicode::trim_ascii(std::string_view(list).substr(at, comma - at), " \t"));
    if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'') && name.back() == name.front()) {
      name = name.substr(1, name.size() - 2);
    }
    if (!name.empty()) names.push_back(std::move(name));
    at = comma + 1;
  }
  return names;
}

bool names_mono_generic(const families::Pair& pair) {
  for (const auto* list : {&pair.primary, &pair.secondary}) {
    for (const auto& name : family_names(*list)) {
      if (name == "ui-monospace") return true;
    }
  }
  return false;
}


bool is_mono(const tok::Family& family) {
  return family.kind == tok::Family::Kind::Mono || family.kind == tok::Family::Kind::SystemMono;
}

bool char_boundary(std::string_view text, std::uint32_t at) { return base::unicode::is_char_boundary(text, at); }

}  // namespace

TextSystem::TextSystem(std::span<const FontData> fonts, families::Pair families)
    : TextSystem(fonts, std::move(families), fonts::system_index()) {}

TextSystem::TextSystem(std::span<const FontData> given, families::Pair pair, const fonts::SystemFontIndex& index)
    : fonts_(std::make_unique<engine::FontCollection>()), index_(&index) {
  const auto builtin = fonts::builtin_fonts();
  const std::span<const FontData> slices = given.empty() ? std::span<const FontData>(builtin) : given;
  measure::record_fonts(slices, pair);
  for (const FontData& slice : slices) {
    const auto added = fonts_->register_blob(engine::static_blob(slice));
    given_families_.insert(given_families_.end(), added.begin(), added.end());
  }
  register_files(fonts::find_files(index, fonts::system_stems()));
  for (std::string_view name : fonts::system_family_names()) {
    if (fonts_->family_id(name)) system_families_.emplace_back(name);
  }
  for (const auto& name : system_families_) {
    if (name.find("Emoji") != std::string::npos) {
      emoji_family_ = name;
      break;
    }
  }
  // The CJK fallbacks wait for the first text that needs them: their files are the largest the
  // system has, and most windows never show a CJK character.
  cjk_chosen_ = family_names(pair.primary);
  for (auto& name : family_names(pair.secondary)) cjk_chosen_.push_back(std::move(name));
  families_ = std::move(pair);
  mono_generic_ = names_mono_generic(families_);
}

void TextSystem::load_cjk_fallbacks() {
  if (cjk_loaded_) return;
  cjk_loaded_ = true;
  // The given families and those of the CJK files, less the chosen ones.
  std::vector<std::string> candidates;
  const auto add_candidate = [&](engine::FamilyId id) {
    std::string name(fonts_->family_name(id));
    if (std::find(cjk_chosen_.begin(), cjk_chosen_.end(), name) != cjk_chosen_.end()) return;
    if (std::find(candidates.begin(), candidates.end(), name) != candidates.end()) return;
    candidates.push_back(std::move(name));
  };
  for (engine::FamilyId id : given_families_) add_candidate(id);
  for (engine::FamilyId id : register_files(fonts::find_files(*index_, fonts::cjk_stems()))) add_candidate(id);
  if (candidates.empty()) return;
  for (const fonts::CjkRow& row : fonts::cjk_rows()) {
    std::vector<engine::FamilyId> ids;
    for (const auto& name : fonts::order_candidates(candidates, row.prefer, row.avoid)) {
      if (auto id = fonts_->family_id(name)) ids.push_back(*id);
    }
    fonts_->set_fallbacks({std::string(row.script), std::string(row.locale)}, std::move(ids));
  }
}

void TextSystem::want_family(std::string_view name) {
  if (cjk_loaded_ || fonts_->family_id(name)) return;
  // A family named in another script, or whose name holds the stem of a CJK file ("Noto Sans CJK
  // JP", "Source Han Sans SC", "WenQuanYi Zen Hei").
  const bool non_ascii = std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  const std::string key = fonts::font_key(name);
  const auto stems = fonts::cjk_stems();
  if (non_ascii || std::any_of(stems.begin(), stems.end(), [&](std::string_view stem) { return key.find(stem) != std::string::npos; })) {
    load_cjk_fallbacks();
  }
}

TextSystem TextSystem::for_window(std::span<const FontData> fonts, families::Pair defaults) {
  return for_window(fonts, std::move(defaults), fonts::system_index());
}

TextSystem TextSystem::for_window(std::span<const FontData> fonts, families::Pair defaults,
                                  const fonts::SystemFontIndex& index) {
  const std::uint64_t epoch = families::epoch();
  TextSystem system(fonts, families::chosen().value_or(std::move(defaults)), index);
  system.families_epoch_ = epoch;
  return system;
}

TextSystem::TextSystem(TextSystem&&) noexcept = default;
TextSystem& TextSystem::operator=(TextSystem&&) noexcept = default;
TextSystem::~TextSystem() = default;

std::vector<engine::FamilyId> TextSystem::register_files(const std::vector<std::string>& paths) {
  std::vector<engine::FamilyId> all;
  for (const auto& path : paths) {
    if (loaded_files_.contains(path)) continue;
    auto added = fonts_->register_blob(engine::map_file(path));
    loaded_files_[path] = added;
    all.insert(all.end(), added.begin(), added.end());
  }
  return all;
}

const std::vector<std::string>& TextSystem::mono_system_families() {
  if (!mono_system_families_) {
    register_files(fonts::find_files(*index_, fonts::mono_stems()));
    mono_system_families_.emplace();
    for (std::string_view name : fonts::mono_family_names()) {
      if (fonts_->family_id(name)) mono_system_families_->emplace_back(name);
    }
  }
  return *mono_system_families_;
}

bool TextSystem::set_families(std::string primary, std::string secondary) {
  families::Pair pair{std::move(primary), std::move(secondary)};
  if (pair == families_) return false;
  measure::record_families(pair);
  families_ = std::move(pair);
  mono_generic_ = names_mono_generic(families_);
  clear_caches();
  return true;
}

bool TextSystem::follow_chosen() {
  const std::uint64_t epoch = families::epoch();
  if (epoch == families_epoch_) return false;
  families_epoch_ = epoch;
  auto pair = families::chosen();
  return pair && set_families(pair->primary, pair->secondary);
}

bool TextSystem::families_behind() const { return families::epoch() != families_epoch_; }

void TextSystem::follow_language() {
  const std::uint64_t epoch = language::epoch();
  if (epoch == language_epoch_) return;
  language_epoch_ = epoch;
  auto current = language::current();
  if (current != language_) {
    language_ = std::move(current);
    clear_caches();
  }
}

void TextSystem::clear_caches() {
  elision_cache.clear();
  selection_traks_.clear();
  selection_axes_.clear();
  layouts_.clear();
  run_layouts_.clear();
  text_index_.clear();
  released_.clear();
}

std::vector<std::string> TextSystem::resolve(const std::string& list, const std::string& fallback_list) {
  std::vector<std::string> out;
  bool named_generic = false;
  bool any_named = false;
  for (auto& name : family_names(list)) {
    if (name == "ui-monospace") {
      named_generic = true;
      for (const auto& mono : mono_system_families_.value_or(std::vector<std::string>{})) {
        out.push_back(mono);
        any_named = true;
      }
      continue;
    }
    any_named = true;
    want_family(name);
    out.push_back(std::move(name));
  }
  if (named_generic && !any_named) {
    for (auto& name : resolve(fallback_list, fallback_list)) out.push_back(std::move(name));
  }
  return out;
}

std::vector<std::string> TextSystem::base_stack(const TextFont& font) {
  using Kind = tok::Family::Kind;
  if (font.family.kind == Kind::SystemMono || mono_generic_) mono_system_families();
  std::vector<std::string> stack;
  const auto append = [&](std::vector<std::string> more) {
    for (auto& name : more) stack.push_back(std::move(name));
  };
  switch (font.family.kind) {
    case Kind::Sans:
      append(resolve(families_.primary, families_.primary));
      break;
    case Kind::Mono:
      append(resolve(families_.secondary, families_.primary));
      break;
    case Kind::Named:
      want_family(font.family.name);
      stack.push_back(font.family.name);
      append(resolve(families_.primary, families_.primary));
      break;
    case Kind::SystemMono:
      append(mono_system_families());
      append(resolve(families_.secondary, families_.primary));
      break;
  }
  append(system_families_);
  if (symbol_families_) append(*symbol_families_);
  return stack;
}

const engine::Face* TextSystem::primary_font(const tok::Family& family, float weight, bool italic) {
  using Kind = tok::Family::Kind;
  std::vector<std::string> stack;
  switch (family.kind) {
    case Kind::Sans:
      stack = resolve(families_.primary, families_.primary);
      break;
    case Kind::Mono:
      stack = resolve(families_.secondary, families_.primary);
      break;
    case Kind::Named:
      want_family(family.name);
      stack.push_back(family.name);
      for (auto& name : resolve(families_.primary, families_.primary)) stack.push_back(std::move(name));
      break;
    case Kind::SystemMono:
      stack = resolve(families_.secondary, families_.primary);
      for (const auto& name : mono_system_families()) stack.push_back(name);
      break;
  }
  for (const std::string& name : stack) {
    const auto id = fonts_->family_id(name);
    if (!id) continue;
    if (const engine::Face* face = fonts_->query(*id, weight, italic)) return face;
  }
  return nullptr;
}

std::shared_ptr<const trak::Trak> TextSystem::face_trak(const engine::Face& face) {
  if (!face.blob) return nullptr;
  const auto font = std::pair{face.blob->id(), face.index};
  auto known = font_traks_.find(font);
  if (known == font_traks_.end()) {
    const trak::TableReader tables = trak::sfnt_tables(face.blob->bytes(), face.index);
    known = font_traks_.emplace(font, trak::font_trak(tables, trak::units_per_em(tables))).first;
  }
  return known->second;
}

std::shared_ptr<const trak::Trak> TextSystem::selection_trak(const tok::Family& family, float weight, bool italic) {
  auto key = std::tuple{family.kind, family.kind == tok::Family::Kind::Named ? family.name : std::string(), weight, italic};
  if (const auto hit = selection_traks_.find(key); hit != selection_traks_.end()) return hit->second;
  const engine::Face* face = primary_font(family, weight, italic);
  std::shared_ptr<const trak::Trak> table = face != nullptr ? face_trak(*face) : nullptr;
  selection_traks_.emplace(std::move(key), table);
  return table;
}

TextSystem::Variations TextSystem::selection_axes(const tok::Family& family, float weight, bool italic) {
  auto key = std::tuple{family.kind, family.kind == tok::Family::Kind::Named ? family.name : std::string(), weight, italic};
  if (const auto hit = selection_axes_.find(key); hit != selection_axes_.end()) return hit->second;
  std::vector<engine::Variation> axes;
  const engine::Face* face = primary_font(family, weight, italic);
  if (face != nullptr && face->blob) {
    const auto fvar = trak::sfnt_tables(face->blob->bytes(), face->index)(engine::tag("fvar"));
    const auto parsed = fvar ? hidden_axes::parse_fvar(*fvar) : std::nullopt;
    if (parsed) axes = hidden_axes::hidden_axes(*parsed, weight);
  }
  auto shared = std::make_shared<const std::vector<engine::Variation>>(std::move(axes));
  selection_axes_.emplace(std::move(key), shared);
  return shared;
}

namespace {

// The letter spacing (logical pixels) at a size: the style's own plus the tracking of the table,
// which replaces the shaper's tracking at the pixel size by that of the reference size.
float spacing_at(const trak::Trak* table, const TextFont& font, float size, bool automatic, float scale) {
  if (table == nullptr) return font.letter_spacing;
  float pt = size;
  const OpticalSize& optical = font.optical_size;
  if (optical.kind == OpticalSize::Kind::Fixed && std::isfinite(optical.value) && optical.value > 0 && font.size > 0) {
    pt = std::abs(size - font.size) <= 0.000001F * font.size ? optical.value : size * optical.value / font.size;
  }
  const float s = scale > 0 ? scale : 1.0F;
  return font.letter_spacing + table->tracking(automatic, size * s, pt) / s;
}

}  // namespace

std::vector<Range> TextSystem::run_spacing(const Layout& layout, const ParagraphRequest& request, bool automatic) {
  const float s = request.scale > 0 ? request.scale : 1.0F;
  std::vector<Range> ranges;
  bool differs = false;
  for (const engine::Line& line : layout.lines()) {
    for (const engine::Run& run : line.runs) {
      if (run.face == nullptr || run.start >= run.end) continue;
      const float expected = spacing_at(face_trak(*run.face).get(), request.font, run.size / s, automatic, s);
      float in_force = request.tracking;
      for (std::size_t k = 0; k < request.spans.size(); ++k) {
        const span::Span& sp = request.spans[k];
        if (request.span_tracking[k] && sp.start <= run.start && run.start < sp.end) in_force = *request.span_tracking[k];
      }
      differs = differs || std::abs(expected - in_force) > 0.0001F;
      ranges.push_back({run.start, run.end, expected});
    }
  }
  if (!differs) return {};
  std::ranges::sort(ranges, {}, &Range::start);
  std::vector<Range> merged;
  for (const Range& r : ranges) {
    if (!merged.empty() && merged.back().end == r.start && merged.back().amount == r.amount) {
      merged.back().end = r.end;
    } else {
      merged.push_back(r);
    }
  }
  return merged;
}

std::vector<std::string> TextSystem::code_stack() {
  std::vector<std::string> stack = resolve(families_.secondary, families_.primary);
  stack.insert(stack.end(), system_families_.begin(), system_families_.end());
  if (symbol_families_) stack.insert(stack.end(), symbol_families_->begin(), symbol_families_->end());
  return stack;
}

namespace {

struct CodeRange {
  char32_t first;
  char32_t last;
};
struct ScriptFallback {
  std::vector<CodeRange> ranges;
  std::vector<std::string_view> stems;  // the system's own files first, then Debian's
  std::string_view script;              // the fallback key; empty for the symbols
};

// In loading order; the symbols come last and have no bit.
const std::vector<ScriptFallback>& script_fallbacks() {
  static const std::vector<ScriptFallback> table{
      {{{0x0590, 0x05FF}, {0xFB1D, 0xFB4F}}, {"sfhebrewttf", "arialhb", "notosanshebrew"}, "Hebr"},
      {{{0x0600, 0x06FF}, {0x0750, 0x077F}, {0x0870, 0x08FF}, {0xFB50, 0xFDFF}, {0xFE70, 0xFEFF}},
       {"sfarabicttf", "geezapro", "notosansarabic", "notonaskharabic"},
       "Arab"},
      {{{0x0900, 0x097F}, {0xA8E0, 0xA8FF}}, {"kohinoorttc", "itfdevanagari", "notosansdevanagari"}, "Deva"},
      {{{0x0980, 0x09FF}}, {"kohinoorbangla", "banglamn", "notosansbengali"}, "Beng"},
      {{{0x0E00, 0x0E7F}}, {"thonburi", "notosansthai"}, "Thai"},
      {{{0x2100, 0x2BFF}, {0x2E00, 0x2E7F}, {0x1D000, 0x1D7FF}, {0x1F000, 0x1F1E5}, {0x1F650, 0x1F67F},
        {0x1F700, 0x1F8FF}, {0x1FA00, 0x1FA6F}, {0x1FB00, 0x1FBFF}},
       {"stixtwomath", "notosansmath"},
       ""},
  };
  return table;
}

bool in_ranges(char32_t c, const std::vector<CodeRange>& ranges) {
  return std::any_of(ranges.begin(), ranges.end(), [c](const CodeRange& r) { return c >= r.first && c <= r.last; });
}

// Where the Han, kana, Hangul and Bopomofo characters and their symbols lie, generously: a
// character here opens the CJK files, whose faces the fallback rows of those scripts name.
const std::vector<CodeRange>& cjk_ranges() {
  static const std::vector<CodeRange> ranges{
      {0x1100, 0x11FF}, {0x2E80, 0x2FFF}, {0x3000, 0x9FFF},   {0xA960, 0xA97F},   {0xAC00, 0xD7FF},
      {0xF900, 0xFAFF}, {0xFE30, 0xFE4F}, {0xFF00, 0xFFEF},   {0x1AFF0, 0x1B2FF}, {0x1F200, 0x1F2FF},
      {0x20000, 0x3FFFF}};
  return ranges;
}

bool math_letter(char32_t c) {
  static const CodeRange kLetters[] = {{0x2102, 0x2102}, {0x210A, 0x2113}, {0x2115, 0x2115}, {0x2119, 0x211D},
                                       {0x2124, 0x2124}, {0x2128, 0x2128}, {0x212C, 0x212D}, {0x212F, 0x2131},
                                       {0x2133, 0x2134}, {0x2145, 0x2149}, {0x1D400, 0x1D7FF}};
  return std::any_of(std::begin(kLetters), std::end(kLetters),
                     [c](const CodeRange& r) { return c >= r.first && c <= r.last; });
}

}  // namespace

void TextSystem::load_script_fallbacks(std::string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return;
  const auto& table = script_fallbacks();
  const std::size_t symbols = table.size() - 1;
  std::uint32_t matched = 0;
  bool cjk = false;
  for (const auto& ch : base::unicode::chars(text)) {
    cjk = cjk || (!cjk_loaded_ && in_ranges(ch.c, cjk_ranges()));
    for (std::size_t k = 0; k < table.size(); ++k) {
      const bool done = k == symbols ? symbol_families_.has_value() : (loaded_scripts_ >> k & 1U) != 0;
      if (done || (matched >> k & 1U) != 0) continue;
      if (in_ranges(ch.c, table[k].ranges)) matched |= 1U << k;
    }
  }
  if (cjk) load_cjk_fallbacks();
  for (std::size_t k = 0; k < table.size(); ++k) {
    if ((matched >> k & 1U) == 0) continue;
    std::vector<std::string_view> stems(table[k].stems.begin(), table[k].stems.end());
    if (k == symbols) {
      register_files(fonts::find_files(*index_, stems));
      symbol_families_.emplace();
      for (std::string_view name : {std::string_view("STIX Two Math"), std::string_view("Noto Sans Math")}) {
        if (fonts_->family_id(name)) symbol_families_->emplace_back(name);
      }
      continue;
    }
    // Set first: a script whose files are missing is not looked up again.
    loaded_scripts_ |= 1U << k;
    ++script_loads_;
    auto ids = register_files(fonts::find_files(*index_, stems));
    if (!ids.empty()) fonts_->set_fallbacks({std::string(table[k].script), ""}, std::move(ids));
  }
}

void TextSystem::add_routes(std::string_view text, std::span<const span::Span> spans, ParagraphRequest& request) {
  std::vector<std::uint32_t> bounds;
  grapheme::boundaries(text, 0, text.size(), bounds);
  struct Found {
    std::uint32_t start, end;
    bool emoji;
  };
  std::vector<Found> found;
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    const std::string_view cluster = text.substr(bounds[i], bounds[i + 1] - bounds[i]);
    if (cluster.find("\xEF\xB8\x8F") != std::string_view::npos) {  // U+FE0F
      if (!found.empty() && found.back().emoji && found.back().end == bounds[i]) {
        found.back().end = bounds[i + 1];
      } else {
        found.push_back({bounds[i], bounds[i + 1], true});
      }
      continue;
    }
    for (const auto& ch : base::unicode::chars(cluster)) {
      if (!math_letter(ch.c)) continue;
      const auto start = static_cast<std::uint32_t>(bounds[i] + ch.offset);
      const auto end = static_cast<std::uint32_t>(start + ch.length);
      if (!found.empty() && !found.back().emoji && found.back().end == start) {
        found.back().end = end;
      } else {
        found.push_back({start, end, false});
      }
    }
  }
  for (const Found& f : found) {
    if (f.emoji ? !emoji_family_ : !symbol_families_ || symbol_families_->empty()) continue;
    const bool mono = std::any_of(spans.begin(), spans.end(),
                                  [&](const span::Span& sp) { return sp.mono && sp.start < f.end && f.start < sp.end; });
    const auto index = static_cast<fallback::Route>((mono ? 1 : 0) + (f.emoji ? 2 : 0));
    auto& families = request.route_families[index];
    if (!families) {
      families.emplace();
      if (f.emoji) {
        families->push_back(*emoji_family_);
      } else {
        families->insert(families->end(), symbol_families_->begin(), symbol_families_->end());
      }
      const auto& tail = (index & 1) != 0 ? request.code_families : request.base_stack;
      families->insert(families->end(), tail.begin(), tail.end());
    }
    request.routes.push_back({f.start, f.end, index});
  }
}

void TextSystem::store(std::uint64_t key, std::uint64_t text_hash, const SharedLayout& layout,
                       std::size_t text_length) {
  const std::uint64_t estimate = static_cast<std::uint64_t>(text_length) * 64 + 2048;
  layouts_[key] = layout_cache::Entry<SharedLayout>{
      .value = layout,
      .text_hash = text_hash,
      .last_used = commit_,
      .size = estimate > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(estimate)};
  text_index_[text_hash] = key;
}

TextSystem::Size TextSystem::measure(std::string_view text, const TextFont& font, float scale) {
  const SharedLayout layout =
      layout_spans(std::nullopt, text, {}, {}, {}, font, hash::WrapWidth::none(), 0, false, true, scale);
  const float line_height = font.resolved_line_height();
  const float height = layout->height();
  const float tall = std::isnan(height) ? line_height * scale : std::max(height, line_height * scale);
  return {.width = std::ceil(layout->width()) / scale, .height = std::ceil(tall) / scale};
}

SharedLayout TextSystem::layout_rich(std::string_view text, std::span<const span::Span> spans,
                                     const TextFont& font, hash::WrapWidth wrap_width, float scale) {
  return layout_spans(std::nullopt, text, spans, {}, {}, font, wrap_width, 0, false, true, scale);
}

SharedLayout TextSystem::layout_for_spec(const el::text_spec::TextSpec& spec, hash::WrapWidth wrap_width,
                                         std::uint8_t alignment, float scale) {
  // A hash computed at another scale names another shaping.
  const std::optional<std::uint64_t> known =
      spec.cached_hash && spec.cached_hash->scale == scale ? std::optional(spec.cached_hash->hash) : std::nullopt;
  std::span<const edit::model::Block> blocks;
  std::span<const span::PillChip> pills;
  if (spec.extras) {
    blocks = spec.extras->blocks;
    pills = spec.extras->pills;
  }
  return layout_spans(known, spec.source_text(), spec.spans, blocks, pills, spec.font, wrap_width, alignment,
                      spec.break_anywhere, !spec.uncached, scale);
}

SharedLayout TextSystem::layout_spans(std::optional<std::uint64_t> known_hash, std::string_view text,
                                      std::span<const span::Span> spans,
                                      std::span<const edit::model::Block> blocks,
                                      std::span<const span::PillChip> pills, const TextFont& font,
                                      hash::WrapWidth wrap_width, std::uint8_t alignment, bool break_anywhere,
                                      bool cacheable, float scale) {
  follow_language();
  std::uint64_t h = known_hash ? *known_hash : hash::text_hash(text, spans, font, 0, scale);
  if (!known_hash && (!pills.empty() || break_anywhere)) {
    h = hash::mix_bool(h, break_anywhere);
    for (const auto& pill : pills) {
      h = hash::mix(h, pill.start);
      h = hash::mix(h, pill.end);
      h = hash::mix_bool(h, pill.icon != nullptr);
    }
  }
  const std::uint64_t key = hash::layout_key(h, wrap_width, alignment, blocks);
  if (cacheable) {
    if (auto hit = layouts_.find(key); hit != layouts_.end()) {
      hit->second.last_used = commit_;
      text_index_.try_emplace(h, key);
      return hit->second.value;
    }
  }

  // Pills that get inline boxes: inside the text, on character boundaries, not empty, one line.
  const float s = font.size;
  const float margin = std::max(0.12f * s, 1.5f);
  const float padding = std::max(0.36f * s, 3.0f);
  const float icon = std::round(0.95f * s);
  const float icon_gap = std::max(0.22f * s, 2.0f);
  std::vector<PillBox> boxes;
  for (std::size_t i = 0; i < pills.size(); ++i) {
    const auto& pill = pills[i];
    if (pill.start >= pill.end || pill.end > text.size() || !char_boundary(text, pill.start) ||
        !char_boundary(text, pill.end) || text.substr(pill.start, pill.end - pill.start).find('\n') != std::string_view::npos) {
      continue;
    }
    const float leading = std::round((margin + padding + (pill.icon ? icon + icon_gap : 0.0f)) * scale);
    const float trailing = std::round((margin + padding) * scale);
    boxes.push_back({.start = pill.start, .end = pill.end, .chip = i,
                     .leading_width = static_cast<std::uint32_t>(std::max(0.0f, leading)),
                     .trailing_width = static_cast<std::uint32_t>(std::max(0.0f, trailing))});
  }
  line_break::LineBreakParams params{
      .blocks = {blocks.begin(), blocks.end()}, .pills = boxes, .font_size = font.size, .scale = scale,
      .wrap_width = wrap_width};

  if (cacheable) {
    const auto older = text_index_.find(h);
    const auto cached = older == text_index_.end() ? layouts_.end() : layouts_.find(older->second);
    if (cached != layouts_.end()) {
      ++relayouts_;
      SharedLayout layout = cached->second.value;
      if (cached->second.last_used != commit_ && layout.use_count() == 2) layouts_.erase(cached);
      if (layout.use_count() > 1) layout = std::make_shared<Layout>(*layout);
      line_break::break_lines(params, *layout);
      layout->align(static_cast<engine::Alignment>(std::min<std::uint8_t>(alignment, 5)), std::nullopt);
      store(key, h, layout, text.size());
      return layout;
    }
  }

  ++full_layouts_;
  ParagraphRequest request;
  request.text = std::string(text);
  request.scale = scale;
  load_script_fallbacks(text);
  request.base_stack = base_stack(font);
  request.locale = language_.value_or("");
  request.font = font;
  request.ligatures_off = is_mono(font.family);
  bool had_trak = false;
  bool automatic = true;
  for (const auto& feature : engine::parse_features(font.features)) {
    if (feature.tag == engine::tag("trak")) {
      had_trak = true;
      automatic = feature.value != 0;
    } else {
      request.parsed_features.push_back(feature);
    }
  }
  // Tracking from the fonts' tables, for the whole text and for each span that picks another face
  // or size.
  request.tracking = spacing_at(selection_trak(font.family, font.weight, font.italic).get(), font, font.size, automatic, scale);
  request.span_tracking.assign(spans.size(), std::nullopt);
  for (std::size_t k = 0; k < spans.size(); ++k) {
    const span::Span& sp = spans[k];
    if (!sp.mono && !sp.italic && !sp.weight && !sp.size) continue;
    const tok::Family family = sp.mono ? tok::Family{tok::Family::Kind::Mono, {}} : font.family;
    const float spacing = spacing_at(selection_trak(family, sp.weight.value_or(font.weight), sp.italic || font.italic).get(),
                                     font, sp.size.value_or(font.size), automatic, scale);
    if (spacing != request.tracking) request.span_tracking[k] = spacing;
  }
  request.features_no_ligatures = request.parsed_features;
  for (const char* off : {"liga", "clig", "calt", "dlig"}) {
    request.features_no_ligatures.push_back({engine::tag({off[0], off[1], off[2], off[3], 0}), 0});
  }
  request.use_parsed_features = had_trak;
  request.default_variations = selection_axes(font.family, font.weight, font.italic);
  request.break_anywhere = break_anywhere;
  request.spans.assign(spans.begin(), spans.end());
  request.code_families = code_stack();
  add_routes(text, spans, request);
  // A span on another face takes that face's hidden axes.
  request.span_variations.assign(spans.size(), request.default_variations);
  for (std::size_t k = 0; k < spans.size(); ++k) {
    const span::Span& sp = spans[k];
    if (!sp.mono && !sp.italic && !sp.weight) continue;
    const tok::Family family = sp.mono ? tok::Family{tok::Family::Kind::Mono, {}} : font.family;
    request.span_variations[k] = selection_axes(family, sp.weight.value_or(font.weight), sp.italic || font.italic);
  }
  request.pills = boxes;
  request.line_break = std::move(params);
  // Tabs become spaces with extra word spacing up to the next stop of four columns.
  std::vector<Range> tab_spacing;
  if (text.find('\t') != std::string_view::npos) {
    tab_spacing = tab_stops(text, spans, font, scale);
    std::replace(request.text.begin(), request.text.end(), '\t', ' ');
  }
  auto layout = std::make_shared<Layout>(build_paragraph(request, {}, tab_spacing));
  if (const std::vector<Range> spacing = run_spacing(*layout, request, automatic); !spacing.empty()) {
    *layout = build_paragraph(request, spacing, tab_spacing);
  }
  kivra::detail::wipe(request.text.data(), request.text.size());
  layout->align(static_cast<engine::Alignment>(std::min<std::uint8_t>(alignment, 5)), std::nullopt);
  if (cacheable) store(key, h, layout, text.size());
  return layout;
}

std::vector<Range> TextSystem::tab_stops(std::string_view text, std::span<const span::Span> spans,
                                         const TextFont& font, float scale) {
  // Where tabs expand: the whole of a monospace text, else its monospace spans, merged.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> scope;
  const auto length = static_cast<std::uint32_t>(text.size());
  if (is_mono(font.family)) {
    scope.emplace_back(0, length);
  } else {
    for (const span::Span& sp : spans) {
      if (sp.mono && sp.start < sp.end && sp.start < length) scope.emplace_back(sp.start, std::min(sp.end, length));
    }
    std::sort(scope.begin(), scope.end());
    std::vector<std::pair<std::uint32_t, std::uint32_t>> merged;
    for (const auto& r : scope) {
      if (!merged.empty() && r.first <= merged.back().second) {
        merged.back().second = std::max(merged.back().second, r.second);
      } else {
        merged.push_back(r);
      }
    }
    scope = std::move(merged);
  }
  std::vector<Range> out;
  std::optional<TextFont> measured;
  float space = 0;
  for (const auto& [start, end] : scope) {
    if (start >= end || !char_boundary(text, start) || !char_boundary(text, end)) continue;
    std::uint32_t column = 0;
    for (std::uint32_t at = start; at < end;) {
      const auto c = static_cast<unsigned char>(text[at]);
      const std::uint32_t width = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      if (c == '\n') {
        column = 0;
      } else if (c != '\t') {
        ++column;
      } else {
        const std::uint32_t n = 4 - column % 4;
        column += n;
        if (n >= 2) {
          TextFont style = font;
          if (!is_mono(style.family)) style.family = tok::Family{tok::Family::Kind::Mono, {}};
          for (const span::Span& sp : spans) {
            if (sp.start > at || sp.end <= at) continue;
            if (sp.size) style.size = *sp.size;
            if (sp.weight) style.weight = *sp.weight;
            if (sp.italic) style.italic = true;
          }
          if (!measured || measured->size != style.size || measured->weight != style.weight ||
              measured->italic != style.italic) {
            // One space in the tab's style; the nested layout is not one of the counted ones.
            const std::uint64_t counted = full_layouts_;
            const SharedLayout one = layout_spans(std::nullopt, " ", {}, {}, {}, style, hash::WrapWidth::none(), 0,
                                                  false, true, scale);
            full_layouts_ = counted;
            space = 0;
            if (!one->lines().empty() && !one->lines()[0].runs.empty()) {
              for (const engine::Glyph& g : one->lines()[0].runs[0].glyphs) space += g.advance;
            }
            measured = style;
          }
          if (space > 0) {
            const float extra = space / scale * static_cast<float>(n - 1);
            if (!out.empty() && out.back().end == at && std::abs(out.back().amount - extra) < 0.0001F) {
              out.back().end = at + 1;
            } else {
              out.push_back({at, at + 1, extra});
            }
          }
        }
      }
      at += width;
    }
  }
  return out;
}

void TextSystem::end_commit() {
  const std::uint32_t c = commit_;
  // An edited text's elisions go whether or not this commit used them: its old text is gone.
  if (!released_.empty()) std::erase_if(elision_cache, [&](const auto& e) { return released_.contains(e.second.text_hash); });
  layout_cache::evict(elision_cache, c);
  if (!released_.empty()) {
    for (auto it = layouts_.begin(); it != layouts_.end();) {
      if (it->second.last_used != c && released_.contains(it->second.text_hash)) {
        it = layouts_.erase(it);
      } else {
        ++it;
      }
    }
    released_.clear();
  }
  layout_cache::evict(layouts_, c);
  layout_cache::evict(run_layouts_, c);
  if (layouts_.empty()) {
    text_index_.clear();
  } else {
    std::erase_if(text_index_, [&](const auto& entry) { return !layouts_.contains(entry.second); });
  }
  commit_ = c + 1;
}

SharedLayout TextSystem::layout_live(std::string_view text, const TextFont& font, float scale) {
  const std::uint64_t h = hash::text_hash(text, {}, font, 0, scale);
  const bool had_layout = layouts_.contains(h);
  const auto index = text_index_.find(h);
  const std::optional<std::uint64_t> had_index =
      index == text_index_.end() ? std::nullopt : std::optional<std::uint64_t>(index->second);
  SharedLayout layout =
      layout_spans(std::nullopt, text, {}, {}, {}, font, hash::WrapWidth::none(), 0, false, true, scale);
  if (!had_layout) layouts_.erase(h);
  if (had_index) {
    text_index_[h] = *had_index;
  } else {
    text_index_.erase(h);
  }
  return layout;
}

}  // namespace kivra::text

namespace kivra::text {

std::shared_ptr<const run::RunLayout> TextSystem::run_layout(std::string_view text, std::uint64_t text_hash,
                                                             const TextFont& font, float scale) {
  // The font record's hash over no text, folded with the run's own hash: the text is not read again.
  const std::uint64_t s = hash::text_hash({}, {}, font, 0, scale);
  const std::uint64_t key = hash::fold(s ^ hash::MIX_KEY ^ hash::fold(text_hash ^ hash::MIX_KEY));
  if (const auto hit = run_layouts_.find(key); hit != run_layouts_.end()) {
    hit->second.last_used = commit_;
    return hit->second.value;
  }
  const SharedLayout layout = layout_rich(text, {}, font, hash::WrapWidth::none(), scale);
  auto built = std::make_shared<const run::RunLayout>(run::RunLayout::from_layout(layout, text));
  const std::uint64_t size = std::min<std::uint64_t>(std::uint64_t{text.size()} * 64 + 2048, 0xFFFFFFFFULL);
  run_layouts_[key] = {built, text_hash, commit_, static_cast<std::uint32_t>(size)};
  return built;
}

}  // namespace kivra::text
