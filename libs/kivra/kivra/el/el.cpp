#include "kivra/el/el.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include "base/panic.hpp"
#include "kivra/el/cursor.hpp"
#include "kivra/edit/text_edit.hpp"
#include "kivra/el/drop.hpp"
#include "kivra/el/focus.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/el/layout_watch.hpp"
#include "kivra/el/pills.hpp"
#include "kivra/el/shelf.hpp"
#include "kivra/text/text_spec.hpp"
#include "kivra/el/virtual_rows.hpp"
#include "kivra/el/visual.hpp"
#include "kivra/memo/memo.hpp"
#include "kivra/pixels/pixels.hpp"
#include "kivra/text/span.hpp"

namespace kivra::el {

using kivra_layout::style::ContentAlign;
using kivra_layout::style::Direction;
using kivra_layout::style::ItemAlign;
using kivra_layout::style::Length;
using kivra_layout::style::Overflow;
using kivra_layout::style::Position;
using kivra_layout::style::Side;

namespace {

bool is_role(const char* role, std::string_view name) { return role != nullptr && std::string_view(role) == name; }

// NaN and negative widths count as 0.
float non_negative(float v) { return std::isnan(v) || v < 0 ? 0.0F : v; }

}  // namespace

El::El() = default;

namespace {

// An element's bytes, sixteen at a time: plain vector moves, which the compiler sees write every
// byte, so that it drops the default values the constructor would otherwise store first.
[[gnu::always_inline]] inline void copy_element_bytes(El* to, const El* from) {
  auto* d = reinterpret_cast<unsigned char*>(to);
  const auto* s = reinterpret_cast<const unsigned char*>(from);
#pragma GCC unroll 64
  for (std::size_t at = 0; at + 16 <= sizeof(El); at += 16) __builtin_memcpy(d + at, s + at, 16);
  if constexpr (sizeof(El) % 16 != 0) __builtin_memcpy(d + sizeof(El) - 16, s + sizeof(El) - 16, 16);
}

// Makes `part` anew in place over the bytes copied into it, as a copy of or moved from `from`.
template <class T, class From>
void remake(T& part, From&& from) {
  ::new (static_cast<void*>(std::addressof(part))) T(std::forward<From>(from));
}

// A text copied as bytes into `to` from `from`, made whole. The library's string keeps a short
// text in a buffer of its own, two words in, and points at it: copied as bytes, it still points
// into the string it came from, and only that pointer needs setting. A longer one is copied anew.
void copy_text(std::optional<std::string>& to, const std::optional<std::string>& from) {
  if (!from) return;
#if defined(__GLIBCXX__) && defined(__x86_64__)
  static_assert(sizeof(std::string) == 4 * sizeof(void*));
  const auto own_buffer = [](const std::string& s) { return reinterpret_cast<const char*>(&s) + 2 * sizeof(void*); };
  if (from->data() == own_buffer(*from)) {
    const char* const buffer = own_buffer(*to);
    std::memcpy(static_cast<void*>(&*to), &buffer, sizeof buffer);
    return;
  }
#endif
  remake(*to, *from);
}

}  // namespace


El::El(const El&) = default;
El::El(El&&) noexcept = default;
// A memo hands its recorded element back as a copy every turn, and a memberwise copy of some 600
// bytes costs twice what its bytes do: the bytes go in one pass, and only the parts that own
// something are made again. A field that owns memory must be named here as well as in the header.
// `__restrict` says the source is not the element being made, so that its default values are
// never stored. A plain copy and a move stay memberwise: they mostly take an element a view has
// just built, whose fields were written a moment before, and reading them back as whole lines
// measured no faster there.
El::El(const El& __restrict o, CopyAsBytes) {
  copy_element_bytes(this, &o);
  copy_text(key_text, o.key_text);
  copy_text(label_text, o.label_text);
  if (o.memo_shared.use_count() != 0) remake(memo_shared, o.memo_shared);
  // A recorded row most often holds no other part (its memo holds its children): one test answers
  // for all of them. An uncounted alias among them only sends the copy through the tests one by one.
  const auto at = [](const auto* p) { return reinterpret_cast<std::uintptr_t>(p); };
  if ((at(o.kids.data()) | at(o.style.boxed()) | at(o.visual.cold.get()) | at(o.a11y.extended.get()) |
       at(o.focus_part.get()) | at(o.handlers.get()) | at(o.text_part.get()) | at(o.input.get()) |
       at(o.input_record.get()) | at(o.memo_built.get()) | at(o.live_bindings.data()) | at(o.rare.get())) == 0) {
    return;
  }
  if (o.kids.data() != nullptr) remake(kids, o.kids);
  if (o.style.boxed() != nullptr) remake(style, o.style);
  if (o.visual.cold.use_count() != 0) remake(visual.cold, o.visual.cold);
  if (o.a11y.extended) remake(a11y.extended, o.a11y.extended);
  if (o.focus_part.use_count() != 0) remake(focus_part, o.focus_part);
  if (o.handlers.use_count() != 0) remake(handlers, o.handlers);
  if (o.text_part.use_count() != 0) remake(text_part, o.text_part);
  if (o.input) remake(input, o.input);
  if (o.input_record) remake(input_record, o.input_record);
  if (o.memo_built.use_count() != 0) remake(memo_built, o.memo_built);
  if (o.live_bindings.data() != nullptr) remake(live_bindings, o.live_bindings);
  if (o.rare) remake(rare, o.rare);
}
#if defined(__GLIBCXX__) && defined(__x86_64__)
// The copy above names each owning field: a field added to the element must be named there too,
// and this size then needs a look.
static_assert(sizeof(El) == 632 + (KIVRA_RECORD_KEY_LOCATIONS ? 16 : 0) && sizeof(VisualBlock) == 152 &&
              sizeof(a11y::A11y) == 56 && sizeof(kivra_layout::style::CompactStyle) == 120);
#endif
El& El::operator=(const El&) = default;
// `e = std::move(e).builder(...)` hands an element to itself, since a builder returns the element
// it was called on; a memberwise move would leave it empty. The source is moved out first, so that
// an element assigned one of its own children keeps that child whole.
El& El::operator=(El&& other) noexcept {
  if (this == &other) return *this;
  El moved(std::move(other));
  std::destroy_at(this);
  std::construct_at(this, std::move(moved));
  return *this;
}
// An element let go without being flattened (a page built and dropped, a measure's own build) shelves
// its child list as flattening does, for the next build's lists. Most elements have no list to
// shelve (leaves, rows a memo handed back, what a move left behind), and skip the shelf.
El::~El() {
  if (kids.capacity() != 0) shelf::ListShelf<El>::keep(kids);
}

// Most elements with handlers or visual parts are rebuilt every turn: their parts come from the
// shelf that last turn's parts went back to.
handler_set::Handlers& El::handlers_mut() { return shelf::make_mut(handlers); }

void* ElRare::operator new(std::size_t size) {
  return size == sizeof(ElRare) ? shelf::Shelf<sizeof(ElRare)>::take() : ::operator new(size);
}
void ElRare::operator delete(void* p, std::size_t size) noexcept {
  if (size == sizeof(ElRare)) {
    shelf::Shelf<sizeof(ElRare)>::give(p);
  } else {
    ::operator delete(p, size);
  }
}
void* a11y::A11yMore::operator new(std::size_t size) {
  return size == sizeof(A11yMore) ? shelf::Shelf<sizeof(A11yMore)>::take() : ::operator new(size);
}
void a11y::A11yMore::operator delete(void* p, std::size_t size) noexcept {
  if (size == sizeof(A11yMore)) {
    shelf::Shelf<sizeof(A11yMore)>::give(p);
  } else {
    ::operator delete(p, size);
  }
}
focus::FocusSpec& El::focus_mut() { return shelf::make_mut(focus_part); }
visual::VisualCold& El::cold_mut() { return shelf::make_mut(visual.cold); }

// --- Identity and structure.

namespace {
// Where a key was given, for the duplicate-key report of builds that record it.
void note_key_where([[maybe_unused]] El& e, [[maybe_unused]] std::source_location where) {
#if KIVRA_RECORD_KEY_LOCATIONS
  e.key_where = where;
#endif
}
}  // namespace

El&& El::key(std::string key, std::source_location where) && {
  key_text = std::move(key);
  note_key_where(*this, where);
  return std::move(*this);
}
// Written in place: a short key's bytes are copied once, not into a string and then out of it
// again. The assignment also takes a key that lies in the old one.
El&& El::key(std::string_view key, std::source_location where) && {
  if (key_text) {
    key_text->assign(key);
  } else {
    key_text.emplace(key);
  }
  note_key_where(*this, where);
  return std::move(*this);
}
El&& El::key(const char* key, std::source_location where) && {
  return std::move(*this).key(std::string_view(key), where);
}
El&& El::label(std::string label) && {
  label_text = std::move(label);
  return std::move(*this);
}
El&& El::role_text(const char* r) && {
  role = r;
  return std::move(*this);
}
El&& El::name(const char* n) && {
  static_name = n;
  return std::move(*this);
}
El&& El::help(std::string text) && {
  if (text.empty()) {
    if (rare) rare->help_text.reset();
  } else {
    rare_mut().help_text = std::move(text);
    rare->help_when_cut = false;
  }
  return std::move(*this);
}
El&& El::help_when_cut(std::string text) && {
  if (text.empty()) {
    if (rare) rare->help_text.reset();
  } else {
    rare_mut().help_text = std::move(text);
    rare->help_when_cut = true;
  }
  return std::move(*this);
}
El&& El::child(El&& c) && {
  // A virtual list anywhere below must be measured before layout: the flag climbs as the tree
  // is built bottom-up.
  needs_measure = needs_measure || c.needs_measure;
  shelf::ListShelf<El>::take(kids);
  kids.push_back(std::move(c));
  return std::move(*this);
}
El&& El::child(const El& c) && { return std::move(*this).child(El(c)); }
El&& El::child(std::optional<El> c) && {
  if (!c) return std::move(*this);
  return std::move(*this).child(std::move(*c));
}
namespace {
// Makes `e` a text element; the caller writes the text straight into the part it hands back.
text_spec::TextSpec& make_text(El& e) {
  e.role = "text";
  e.text_part = shelf::make_fresh<text_spec::TextSpec>();
  return *e.text_part;
}
}  // namespace

El& El::add_text(std::string text) {
  shelf::ListShelf<El>::take(kids);
  El& t = kids.emplace_back();
  make_text(t).text = std::move(text);
  return t;
}
El&& El::children(std::vector<El> list) && {
  bool measure = false;
  for (const El& c : list) measure = measure || c.needs_measure;
  needs_measure = needs_measure || measure;
  if (kids.empty()) {
    kids = std::move(list);
    return std::move(*this);
  }
  kids.reserve(kids.size() + list.size());
  for (El& c : list) kids.push_back(std::move(c));
  return std::move(*this);
}
El&& El::apply(std::vector<Modifier> modifiers) && {
  for (Modifier& m : modifiers) *this = m(std::move(*this));
  return std::move(*this);
}
El&& El::expand_memo() && {
  if (memo_shared) {
    // The shared children come first and the element's own follow them, in the order flattening
    // counts siblings. The memo part is dropped, so that nothing walks its children a second time.
    std::vector<El> merged;
    if (memo_shared.use_count() == 1) {
      merged = std::move(memo_shared->children);
    } else {
      merged = memo_shared->children;
    }
    if (!kids.empty()) {
      merged.reserve(merged.size() + kids.size());
      for (El& own : kids) merged.push_back(std::move(own));
    }
    kids = std::move(merged);
    if ((memo_shared->flags & 1U) != 0) needs_measure = true;
    memo_shared.reset();
  }
  memo_built.reset();
  return std::move(*this);
}

// --- Layout.

El&& El::w(float p) && {
  style.set_width(Length::points(p));
  return std::move(*this);
}
El&& El::h(float p) && {
  style.set_height(Length::points(p));
  return std::move(*this);
}
El&& El::size(float width, float height) && {
  style.set_width(Length::points(width));
  style.set_height(Length::points(height));
  return std::move(*this);
}
El&& El::w_full() && {
  style.set_width(Length::percent(1.0F));
  return std::move(*this);
}
El&& El::h_full() && {
  style.set_height(Length::percent(1.0F));
  return std::move(*this);
}
El&& El::w_frac(float f) && {
  style.set_width(Length::percent(f));
  return std::move(*this);
}
El&& El::min_w(float p) && {
  style.set_min_width(Length::points(p));
  return std::move(*this);
}
El&& El::max_w(float p) && {
  style.set_max_width(Length::points(p));
  return std::move(*this);
}
El&& El::min_h(float p) && {
  style.set_min_height(Length::points(p));
  return std::move(*this);
}
El&& El::max_h(float p) && {
  style.set_max_height(Length::points(p));
  return std::move(*this);
}
El&& El::padding(float p) && {
  for (Side s : {Side::Left, Side::Right, Side::Top, Side::Bottom}) style.set_padding(s, p);
  return std::move(*this);
}
El&& El::px(float p) && {
  style.set_padding(Side::Left, p);
  style.set_padding(Side::Right, p);
  return std::move(*this);
}
El&& El::py(float p) && {
  style.set_padding(Side::Top, p);
  style.set_padding(Side::Bottom, p);
  return std::move(*this);
}
El&& El::pl(float p) && {
  style.set_padding(Side::Left, p);
  return std::move(*this);
}
El&& El::pr(float p) && {
  style.set_padding(Side::Right, p);
  return std::move(*this);
}
El&& El::pt(float p) && {
  style.set_padding(Side::Top, p);
  return std::move(*this);
}
El&& El::pb(float p) && {
  style.set_padding(Side::Bottom, p);
  return std::move(*this);
}
El&& El::mx(float p) && {
  style.set_margin_x(p);
  return std::move(*this);
}
El&& El::ml(float p) && {
  style.set_margin_left(p);
  return std::move(*this);
}
El&& El::mr(float p) && {
  style.set_margin_right(p);
  return std::move(*this);
}
El&& El::mt(float p) && {
  style.set_margin_top(p);
  return std::move(*this);
}
El&& El::mb(float p) && {
  style.set_margin_bottom(p);
  return std::move(*this);
}
El&& El::gap(float p) && {
  style.set_gap(p, p);
  return std::move(*this);
}
El&& El::gaps(float r, float c) && {
  style.set_gap(r, c);
  return std::move(*this);
}
El&& El::grow(float f) && {
  style.set_grow(f);
  return std::move(*this);
}
El&& El::shrink() && {
  style.set_flex_shrink(1.0F);
  style.set_min_width(Length::points(0));
  return std::move(*this);
}
El&& El::column() && {
  style.set_direction(Direction::Column);
  return std::move(*this);
}
El&& El::row() && {
  style.set_direction(Direction::Row);
  return std::move(*this);
}
El&& El::items_center() && {
  style.set_align_items(ItemAlign::Center);
  return std::move(*this);
}
El&& El::justify_center() && {
  style.set_justify_content(ContentAlign::Center);
  return std::move(*this);
}
El&& El::justify_between() && {
  style.set_justify_content(ContentAlign::SpaceBetween);
  return std::move(*this);
}
El&& El::pin() && {
  style.set_position(Position::Absolute);
  return std::move(*this);
}
El&& El::absolute(float x, float y) && {
  style.set_absolute_inset(kivra_layout::style::Sides{Length::points(x), Length{}, Length::points(y), Length{}});
  return std::move(*this);
}
El&& El::inset(float l, float t, float r, float b) && {
  style.set_absolute_inset(
      kivra_layout::style::Sides{Length::points(l), Length::points(r), Length::points(t), Length::points(b)});
  return std::move(*this);
}
El&& El::equal_columns(std::uint16_t n) && {
  style.set_equal_columns(n);
  return std::move(*this);
}
El&& El::grid_cell(std::uint16_t c) && {
  style.set_grid_cell(c);
  return std::move(*this);
}
El&& El::anchor(Anchor a) && {
  rare_mut().anchor = std::move(a);
  return std::move(*this);
}
El&& El::sticky(Sticky s) && {
  rare_mut().sticky = std::move(s);
  return std::move(*this);
}
El&& El::scroll_y() && {
  scroll_kind = 0;
  scroll_axis = 0;
  style.set_overflow(Overflow::Hidden, Overflow::Scroll);
  cold_mut().clip.children = true;  // what scrolls out of the box is not drawn
  return std::move(*this);
}
El&& El::scroll_pinned() && {
  scroll_kind = 1;
  scroll_axis = 0;
  style.set_overflow(Overflow::Hidden, Overflow::Scroll);
  cold_mut().clip.children = true;  // what scrolls out of the box is not drawn
  return std::move(*this);
}
El&& El::scroll_x() && {
  scroll_kind = 0;
  scroll_axis = 1;
  style.set_overflow(Overflow::Scroll, Overflow::Hidden);
  cold_mut().clip.children = true;  // what scrolls out of the box is not drawn
  return std::move(*this);
}
El&& El::scroll_xy() && {
  scroll_kind = 0;
  scroll_axis = 2;
  style.set_overflow(Overflow::Scroll, Overflow::Scroll);
  cold_mut().clip.children = true;  // what scrolls out of the box is not drawn
  return std::move(*this);
}
El&& El::reveal_margin(float p) && {
  rare_mut().reveal_margin = non_negative(p);
  return std::move(*this);
}
El&& El::edge_fade(float p) && {
  rare_mut().edge_fade = non_negative(p);
  return std::move(*this);
}
El&& El::anchoring(bool on) && {
  rare_mut().anchoring = on;
  return std::move(*this);
}
El&& El::growth(GrowthSpec spec) && {
  rare_mut().growth_spec = spec;
  return std::move(*this);
}
El&& El::virtualize(float estimate) && {
  virtual_word |= 1U;
  row_estimate = estimate;
  needs_measure = true;
  return std::move(*this);
}
El&& El::virtual_rows(Rc<const virtual_rows::RowSource> source, float estimate) && {
  rare_mut().row_source = std::move(source);
  return std::move(*this).virtualize(estimate);
}
El&& El::rows_revision(std::uint64_t value) && {
  auto& r = rare_mut();
  r.revision.flags |= 1U;
  r.revision.value = value;
  return std::move(*this);
}
El&& El::spacer_grow() && { return std::move(*this).grow(1.0F); }

// --- Visuals.

El&& El::bg(Color c) && {
  visual.fill = c;
  return std::move(*this);
}
El&& El::bg2(Color c) && {
  visual.fill2 = c;
  return std::move(*this);
}
El&& El::hover_bg(Color c) && {
  visual.hover = c;
  return std::move(*this);
}
El&& El::press_bg(Color c) && {
  visual.press = c;
  return std::move(*this);
}
El&& El::radius(float p) && {
  std::fill(std::begin(visual.radii), std::end(visual.radii), p);
  return std::move(*this);
}
El&& El::radii(float tl, float tr, float br, float bl) && {
  visual.radii[0] = tl;
  visual.radii[1] = tr;
  visual.radii[2] = br;
  visual.radii[3] = bl;
  return std::move(*this);
}
El&& El::border(Color c, float width) && {
  visual.border_color = c;
  visual.border_width = width;
  return std::move(*this);
}
El&& El::border_dash(float dash, float g) && {
  auto& cold = cold_mut();
  cold.dashed = true;
  cold.dash = dash;
  cold.dash_gap = g;
  return std::move(*this);
}
El&& El::outline(Color c, float width, float off) && {
  cold_mut().outline = visual::Outline{c, width, off};
  return std::move(*this);
}
El&& El::clip_rounded(float r) && {
  auto& cold = cold_mut();
  cold.clip.children = true;
  cold.clip.radii = std::array<float, 4>{r, r, r, r};
  return std::move(*this);
}
El&& El::clip_fade(float l, float t, float r, float b) && {
  auto& cold = cold_mut();
  cold.clip.children = true;
  cold.edge_fade = std::array<float, 4>{non_negative(l), non_negative(t), non_negative(r), non_negative(b)};
  return std::move(*this);
}
El&& El::clip_soft(float width) && {
  auto& cold = cold_mut();
  cold.clip.children = true;
  cold.soft_clip = non_negative(width);
  return std::move(*this);
}
El&& El::border_gradient(Color first, Color second, float width) && {
  cold_mut().border_gradient = visual::BorderGradient{first, second, width};
  return std::move(*this);
}
El&& El::shadow(Color c, float spread, float blur) && {
  cold_mut().shadows.push_back(Shadow{0, 0, blur, spread, c, false});
  return std::move(*this);
}
El&& El::backdrop_blur(float radius) && {
  cold_mut().backdrop_blur = std::max(radius, 0.0F);
  return std::move(*this);
}
El&& El::effect_slot(effect::EffectSlot slot) && {
  rare_mut().effect = slot;
  return std::move(*this);
}
El&& El::box_shadow(Shadow s) && {
  cold_mut().shadows.push_back(s);
  return std::move(*this);
}
El&& El::gradient(Color a, Color b) && {
  cold_mut().vertical_gradient = std::pair{a, b};
  return std::move(*this);
}
El&& El::dim(float f) && {
  visual.dim = std::isnan(f) ? 1.0F : std::clamp(f, 0.0F, 1.0F);
  return std::move(*this);
}
El&& El::group_color(Color c) && {
  cold_mut().group_color = c;
  return std::move(*this);
}
El&& El::group_opacity(float rest, float hover) && {
  cold_mut().group_opacity = visual::HoverGroupOpacity{rest, hover};
  visual.hover_group = true;
  return std::move(*this);
}
El&& El::shape(Rc<const shape::Shape> s) && {
  cold_mut().shape = std::move(s);
  return std::move(*this);
}
El&& El::pixels_fit(Rc<const pixels::Pixels> p, pixels::Fit fit) && {
  auto& cold = cold_mut();
  cold.pixels = std::move(p);
  cold.fit = static_cast<std::uint8_t>(fit.mode);
  cold.fit_natural = fit.natural;
  cold.align_x = static_cast<std::uint8_t>(fit.x);
  cold.align_y = static_cast<std::uint8_t>(fit.y);
  return std::move(*this);
}
El&& El::offset(float x, float y) && {
  visual.offset_x = x;
  visual.offset_y = y;
  return std::move(*this);
}
El&& El::opacity(float v) && {
  visual.opacity = v;
  return std::move(*this);
}

// --- Motion and live values.

El&& El::motion(float duration, float bounce) && {
  motion_timing = std::pair{duration, bounce};
  // The smallest duration with no bounce is how views ask for no animation at all.
  instant = duration == 1e-6F && bounce == 0.0F;
  return std::move(*this);
}
El&& El::token_motion(std::pair<float, float> token) && { return std::move(*this).motion(token.first, token.second); }
El&& El::motion_visual(float duration, float bounce) && {
  rare_mut().visual_timing = std::pair{duration, bounce};
  visual_instant = duration == 1e-6F && bounce == 0.0F;
  return std::move(*this);
}
El&& El::motion_intent(std::uint32_t bits) && {
  motion_bits = bits;
  return std::move(*this);
}
El&& El::transition(const kivra_motion::transition::Transition& t) && {
  rare_mut().presence = t;
  return std::move(*this);
}
El&& El::child_exit(const kivra_motion::transition::Transition& t) && {
  rare_mut().exit_children = t;
  return std::move(*this);
}
El&& El::looping(const kivra_motion::looping::LoopSpec& spec) && {
  rare_mut().loop = spec;
  return std::move(*this);
}
El&& El::sequence(const kivra_motion::sequence::Sequence& s) && {
  rare_mut().keyframes = s;
  return std::move(*this);
}
El&& El::match_id(std::string id) && {
  rare_mut().match = std::make_shared<const std::string>(std::move(id));
  return std::move(*this);
}
El&& El::match_id(std::string id, float duration, float bounce) && {
  ElRare& rare = rare_mut();
  rare.match = std::make_shared<const std::string>(std::move(id));
  rare.match_timing = std::pair{duration, bounce};
  return std::move(*this);
}
El&& El::placement(std::uint8_t placement) && {
  rare_mut().placement = placement;
  return std::move(*this);
}
El&& El::raised(bool on) && {
  rare_mut().raised = on;
  return std::move(*this);
}
El&& El::bind_live(live::Bound binding) && {
  for (live::Bound& b : live_bindings) {
    if (b.target == binding.target) {
      b = std::move(binding);  // the earlier source is released here
      return std::move(*this);
    }
  }
  live_bindings.push_back(std::move(binding));
  return std::move(*this);
}

// --- Handlers.

El&& El::on_click(handler_kinds::Action h) && {
  auto& hs = handlers_mut();
  hs.on_click = std::move(h);
  hs.hoverable = true;
  if (is_role(role, "group")) role = "button";
  return std::move(*this);
}
El&& El::on_wheel(handler_kinds::Wheel h) && {
  handlers_mut().rare_mut().on_wheel = std::move(h);
  return std::move(*this);
}
El&& El::on_magnify(handler_kinds::Magnify h) && {
  handlers_mut().rare_mut().on_magnify = std::move(h);
  return std::move(*this);
}
El&& El::on_rotate(handler_kinds::Rotate h) && {
  handlers_mut().rare_mut().on_rotate = std::move(h);
  return std::move(*this);
}
El&& El::on_press(handler_kinds::Action h) && {
  auto& hs = handlers_mut();
  hs.on_press = std::move(h);
  hs.hoverable = true;
  if (is_role(role, "group")) role = "button";
  return std::move(*this);
}
El&& El::on_double_press(handler_kinds::Action h) && {
  handlers_mut().on_double_press = std::move(h);
  return std::move(*this);
}
El&& El::on_secondary_press(handler_kinds::Pointer h) && {
  handlers_mut().on_secondary_press = std::move(h);
  return std::move(*this);
}
El&& El::on_hover(handler_kinds::Pointer h) && {
  auto& hs = handlers_mut();
  hs.on_hover = std::move(h);
  hs.hoverable = true;
  return std::move(*this);
}
El&& El::on_pointer_move_local(handler_kinds::Pointer h) && {
  handlers_mut().rare_mut().on_pointer_move_local = std::move(h);
  return std::move(*this);
}
El&& El::on_hover_change(handler_kinds::FlagTx h) && {
  auto& hs = handlers_mut();
  hs.on_hover_change = std::move(h);
  hs.hoverable = true;
  return std::move(*this);
}
El&& El::on_drag(handler_kinds::DragMove h) && {
  handlers_mut().on_drag = std::move(h);
  return std::move(*this);
}
El&& El::on_drag_out(handler_kinds::DragItemSource provider) && {
  handlers_mut().rare_mut().on_drag_start = std::move(provider);
  return std::move(*this);
}
El&& El::on_drag_end(handler_kinds::DragEnd h) && {
  handlers_mut().rare_mut().on_drag_end = std::move(h);
  return std::move(*this);
}
El&& El::drag_threshold(float points) && {
  handlers_mut().rare_mut().drag_threshold = points;
  return std::move(*this);
}
El&& El::hold_press(float seconds) && {
  handlers_mut().rare_mut().hold_press = std::isfinite(seconds) ? std::max(seconds, 0.0F) : 0.0F;
  return std::move(*this);
}
El&& El::on_dismiss(handler_kinds::Action h, bool outside_press) && {
  auto& hs = handlers_mut();
  hs.dismiss_mode = h ? (outside_press ? 1 : 0) : 2;
  hs.rare_mut().on_dismiss = std::move(h);
  return std::move(*this);
}
El&& El::on_layout(handler_kinds::RectTx h) && {
  handlers_mut().on_layout_tx = std::move(h);
  return std::move(*this);
}
El&& El::on_key(handler_kinds::Key h) && {
  focus_mut().on_key = std::move(h);
  return std::move(*this);
}
El&& El::on_key_up(handler_kinds::Key h) && {
  focus_mut().on_key_up = std::move(h);
  return std::move(*this);
}
El&& El::on_focus_adjust(handler_kinds::Step h) && {
  focus_mut().on_step = std::move(h);
  if (is_role(role, "group")) role = "slider";
  return std::move(*this);
}
El&& El::on_drop(drop::DropSpec spec) && {
  handlers_mut().drop = std::make_shared<drop::DropSpec>(std::move(spec));
  return std::move(*this);
}
El&& El::watch_scroll(Rc<const std::function<void(const layout_watch::ScrollPos&)>> watch) && {
  handlers_mut().rare_mut().on_scroll = std::move(watch);
  return std::move(*this);
}
El&& El::on_resting_box(Rc<const std::function<void(float, float, float, float, bool)>> watch) && {
  handlers_mut().rare_mut().on_resting_box = std::move(watch);
  return std::move(*this);
}
El&& El::publish_drawn_rect(Rc<live::Source> source) && {
  handlers_mut().rare_mut().drawn_rect = std::move(source);
  return std::move(*this);
}
El&& El::on_scroll_end(handler_kinds::FlagTx h) && {
  handlers_mut().rare_mut().on_scroll_end = std::move(h);
  return std::move(*this);
}
El&& El::on_scroll_distance(float distance, handler_kinds::FlagTx h) && {
  auto& rare = handlers_mut().rare_mut();
  rare.on_scroll_distance = std::move(h);
  rare.far_from_end = distance;
  return std::move(*this);
}
El&& El::cursor(const cursor::Cursor& c) && {
  handlers_mut().cursor = c;
  return std::move(*this);
}
El&& El::takes_pointer(bool on) && {
  interactive = on;
  own_hit = on;
  return std::move(*this);
}

// --- Constructors.

El group() { return El(); }

El text_owned(std::string text) {
  El e;
  make_text(e).text = std::move(text);
  return e;
}

El text(std::string_view text) {
  El e;
  make_text(e).text.assign(text);
  return e;
}

El icon(float size, Rc<const text::icon::Icon> icon) {
  El e = group().size(size, size);
  e.cold_mut().icon = std::move(icon);
  return e;
}

El canvas(Rc<const shape::Shape> shape) {
  El e;
  e.visual.hit_area = true;
  if (shape) e.cold_mut().shape = std::move(shape);
  return e;
}

El spacer() { return group().grow(1.0F); }

El auto_grow(El input, std::uint32_t min_lines, std::uint32_t max_lines) {
  float line = 1.25F * 13.0F;
  if (input.text_part) line = input.text_part->font.resolved_line_height();
  const auto lo = static_cast<float>(std::max<std::uint32_t>(min_lines, 1));
  const auto hi = static_cast<float>(std::max<std::uint32_t>(max_lines, std::max<std::uint32_t>(min_lines, 1)));
  return group().key("scroll").min_h(lo * line).max_h(hi * line).scroll_y().child(std::move(input));
}

}  // namespace kivra::el
