#pragma once
// The element value every view builds each turn. Builders take the element as a temporary and
// hand the same temporary on, so a chain like `el::text("Save").key("save").px(12).on_press(...)`
// builds one value in place and is moved once, where it is stored. Store a chain's result in an
// `El` (or pass it on), never in a reference: the temporary ends with the statement. Hot fields sit inline; parts few elements have are shared (`Rc`, copied by a builder
// before it writes, so no other element sees the change) or owned boxes.

#include <cstdint>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kivra/text/box.hpp"
#include "kivra/render/color.hpp"
#include "kivra/pixels/pixels.hpp"
#include "kivra/el/a11y.hpp"
#include "kivra/el/effect.hpp"
#include "kivra/el/handler_kinds.hpp"
#include "kivra/el/shadow.hpp"
#include "kivra/live/live.hpp"
#include "kivra/render/rc.hpp"
#include "kivra_layout/style/compact_style.hpp"
#include "kivra_motion/looping.hpp"
#include "kivra_motion/sequence.hpp"
#include "kivra_motion/transition.hpp"

#ifndef KIVRA_RECORD_KEY_LOCATIONS
#ifdef NDEBUG
#define KIVRA_RECORD_KEY_LOCATIONS 0
#else
#define KIVRA_RECORD_KEY_LOCATIONS 1
#endif
#endif

namespace kivra::memo {
struct Shared;
struct Built;
}  // namespace kivra::memo
namespace kivra::edit {
class TextEdit;
}
namespace kivra::cursor {
struct Cursor;
}
namespace kivra::shape {
struct Shape;
}
namespace kivra::text::icon {
struct Icon;
}
namespace kivra::text::span {
struct Link;
}
namespace kivra::el::text_spec {
struct TextSpec;
struct TextFont;
}  // namespace kivra::el::text_spec
namespace kivra::el::focus {
struct FocusSpec;
}
namespace kivra::el::handler_set {
struct Handlers;
}
namespace kivra::el::visual {
struct VisualCold;
}
namespace kivra::el::drop {
struct DropSpec;
}
namespace kivra::el::virtual_rows {
struct RowSource;
}
namespace kivra::el::layout_watch {
struct ScrollPos;
}
namespace kivra::edit::model {
struct RichStyle;
}

namespace kivra::el {

using color::Color;
struct InputSpec;
struct InputRecord;

// The hot visual fields: colours, corners, offset and the flag bytes; the rest is shared.
struct VisualBlock {
  Color fill;
  Color fill2;  // shown by the element's interaction states
  Color border_color;
  Color hover;  // in effect when alpha is above 0
  Color press;
  float border_width = 0.0F;
  float radii[4] = {0.0F, 0.0F, 0.0F, 0.0F};  // negative: continuous corners
  float offset_x = 0.0F;
  float offset_y = 0.0F;
  float opacity = 1.0F;
  float dim = 1.0F;
  float blur = 0.0F;
  float rotation = 0.0F;
  Rc<visual::VisualCold> cold;
  bool hit_area = false;
  bool continuous_corners = false;
  bool hover_group = false;
  bool hover_source = false;
  bool cached_root = false;
  bool out_of_flow = false;
  bool always_layer = false;
  bool snap_exempt = false;
};

struct GrowthSpec {
  std::uint8_t kind = 2;  // 2: no growth animation
  float first = 0.0F;
  float second = 0.0F;
  kivra_motion::transition::Curve curve;
};

// Where an anchored element sits next to the element with `key`.
struct Anchor {
  std::string key;
  float gap = 0.0F;
  bool fit = false;        // limited to the room on its side
  bool unzoomed = false;   // takes no zoom from the anchor's ancestors
  std::uint8_t align = 0;  // along the side: 0 start, 1 centre, 2 end
  std::uint8_t side = 1;   // 0 above, 1 below, 2 left, 3 (and up) right
  bool placed = true;      // paint and picking place it against its anchor too
};

enum class StickyEdge : std::uint8_t { Top = 0, Bottom = 1, Left = 2 };

struct Sticky {
  StickyEdge edge = StickyEdge::Top;
  float offset = 0.0F;
  bool far_edge = false;  // Top and Bottom: the row's height comes off `offset`
  std::vector<Shadow> shadows;  // drawn while stuck
};

// The rows revision of a virtual list: a flag word and the value views bump.
struct RowsRevision {
  std::uint32_t flags = 0;
  std::uint64_t value = 0;
};

// What few elements carry, kept apart so that the element itself stays small.
struct ElRare {
  std::optional<std::string> help_text;
  bool help_when_cut = false;  // the help shows only while the element's text is cut short
  std::optional<std::pair<const char*, const char*>> inherited_names;
  Box<kivra_motion::looping::LoopSpec> loop;
  Box<kivra_motion::sequence::Sequence> keyframes;
  Box<kivra_motion::transition::Curve> curve;
  Box<kivra_motion::transition::Transition> presence;
  Box<kivra_motion::transition::Transition> exit_children;
  Rc<const std::string> match;
  Box<std::pair<float, float>> match_timing;  // the flight's own spring; none: the default one
  Box<std::pair<float, float>> visual_timing;
  Box<GrowthSpec> growth_spec;  // set: a growth stack
  Rc<const virtual_rows::RowSource> row_source;
  RowsRevision revision;
  float reveal_margin = 0.0F;  // points kept around a revealed target
  float edge_fade = 0.0F;      // above 0: the scroll container fades its content at its edges
  bool anchoring = false;      // wants an automatic anchor row before each anchored rebuild
  Box<Anchor> anchor;
  Box<Sticky> sticky;
  std::optional<effect::EffectSlot> effect;
  float scale = 1.0F;
  float time_scale = 1.0F;
  float fit_aspect = 0.0F;  // 0: none
  // Among its siblings: 0 in arena order, 2 back-placed (drawn below the others).
  std::uint8_t placement = 0;
  std::optional<std::uint64_t> layer;  // an explicit layer: never back-placed
  bool raised = false;                 // drawn and picked above the whole main tree

  // Rebuilt with its element every turn (help texts on many rows): kept on a shelf for reuse.
  static void* operator new(std::size_t size);
  static void operator delete(void* p, std::size_t size) noexcept;
};

class El;
using Modifier = std::move_only_function<El(El)>;
// Asks for a copy of an element made from its bytes (see `El(const El&, CopyAsBytes)`).
struct CopyAsBytes {};

class El final {
 public:
  El();
  El(const El&);
  El(El&&) noexcept;
  // The same element as a plain copy, made from its bytes with only its owning parts made again:
  // cheaper for an element that was built long before, such as the one a memo hands back.
  El(const El& from, CopyAsBytes);
  El& operator=(const El&);
  El& operator=(El&&) noexcept;
  ~El();

  // --- Identity and structure.
  El&& key(std::string key, std::source_location where = std::source_location::current()) &&;
  El&& key(std::string_view key, std::source_location where = std::source_location::current()) &&;
  El&& key(const char* key, std::source_location where = std::source_location::current()) &&;
  El&& label(std::string label) &&;  // the accessible label only
  El&& role_text(const char* role) &&;
  El&& name(const char* name) &&;  // a fixed name beside key, label and role
  El&& help(std::string text) &&;  // empty: none
  // Help that shows only while the element's own text does not fit its box (the whole of a
  // title cut to an ellipsis, say); empty: none.
  El&& help_when_cut(std::string text) &&;
  // By reference: the child moves once, into the list, not through a parameter first.
  El&& child(El&& child) &&;
  El&& child(const El& child) &&;
  El&& child(std::optional<El> child) &&;
  El&& children(std::vector<El> children) &&;
  // Builds a text child (as `text_owned`) in the list, where it stays; the reference holds
  // until the list grows again.
  El& add_text(std::string text);
  El&& apply(std::vector<Modifier> modifiers) &&;
  // Makes a memoised element a plain one: its memo's children, then its own, and no memo part.
  El&& expand_memo() &&;

  // --- Layout.
  El&& w(float points) &&;
  El&& h(float points) &&;
  El&& size(float width, float height) &&;
  El&& w_full() &&;
  El&& h_full() &&;
  El&& w_frac(float fraction) &&;
  El&& min_w(float points) &&;
  El&& max_w(float points) &&;
  El&& min_h(float points) &&;
  El&& max_h(float points) &&;
  El&& padding(float points) &&;
  El&& px(float points) &&;
  El&& py(float points) &&;
  El&& pl(float points) &&;
  El&& pr(float points) &&;
  El&& pt(float points) &&;
  El&& pb(float points) &&;
  El&& mx(float points) &&;
  El&& ml(float points) &&;
  El&& mr(float points) &&;
  El&& mt(float points) &&;
  El&& mb(float points) &&;
  El&& gap(float points) &&;
  El&& gaps(float row, float column) &&;
  El&& grow(float factor) &&;
  El&& shrink() &&;
  El&& column() &&;
  El&& row() &&;
  El&& items_center() &&;
  El&& justify_center() &&;
  El&& justify_between() &&;
  El&& pin() &&;
  El&& absolute(float x, float y) &&;
  El&& inset(float left, float top, float right, float bottom) &&;
  El&& equal_columns(std::uint16_t n) &&;
  El&& grid_cell(std::uint16_t column) &&;
  El&& anchor(Anchor anchor) &&;
  El&& sticky(Sticky sticky) &&;
  El&& scroll_y() &&;  // vertical scrolling, horizontal overflow hidden
  El&& scroll_pinned() &&;  // scrolls, pinned to its bottom
  El&& scroll_x() &&;  // horizontal scrolling, vertical overflow hidden
  El&& scroll_xy() &&;  // scrolls along both axes
  El&& reveal_margin(float points) &&;
  El&& edge_fade(float points) &&;
  El&& anchoring(bool on = true) &&;
  El&& growth(GrowthSpec spec) &&;
  El&& virtualize(float row_estimate) &&;
  El&& virtual_rows(Rc<const virtual_rows::RowSource> source, float row_estimate) &&;
  El&& rows_revision(std::uint64_t value) &&;
  El&& spacer_grow() &&;

  // --- Visuals.
  El&& bg(Color fill) &&;
  El&& bg2(Color fill) &&;
  El&& hover_bg(Color fill) &&;
  El&& press_bg(Color fill) &&;
  El&& radius(float points) &&;
  El&& radii(float tl, float tr, float br, float bl) &&;
  El&& border(Color color, float width) &&;
  El&& border_dash(float dash, float gap) &&;
  El&& outline(Color color, float width, float offset = 0.0F) &&;
  El&& clip_rounded(float radius) &&;
  El&& clip_fade(float left, float top, float right, float bottom) &&;
  El&& clip_soft(float width) &&;
  El&& border_gradient(Color first, Color second, float width) &&;
  // A glow: a shadow without offset.
  El&& shadow(Color color, float spread, float blur) &&;
  El&& box_shadow(Shadow shadow) &&;
  // Blurs what lies under the box by `radius` points before the box draws over it.
  El&& backdrop_blur(float radius) &&;
  // The element's effect slot, which the renderer fills under its content.
  El&& effect_slot(effect::EffectSlot slot) &&;
  El&& gradient(Color first, Color second) &&;
  El&& dim(float factor) &&;  // clamped to 0..1
  El&& group_color(Color color) &&;
  El&& group_opacity(float rest, float hover) &&;
  El&& shape(Rc<const shape::Shape> shape) &&;
  El&& pixels_fit(Rc<const pixels::Pixels> pixels, pixels::Fit fit) &&;
  El&& offset(float x, float y) &&;
  El&& opacity(float value) &&;

  // --- Text.
  El&& font(const text_spec::TextFont& font) &&;
  El&& color(Color color) &&;
  El&& align(std::uint8_t align) &&;
  El&& wrap(bool on = true) &&;
  El&& truncate() &&;
  El&& truncate_with(std::uint8_t position) &&;
  El&& max_lines(std::uint32_t lines) &&;
  El&& single_line() &&;
  El&& selectable(bool on = true) &&;
  // The band behind the selected part of selectable text, in place of the window's default.
  El&& selection_color(Color color) &&;
  El&& link(text::span::Link link) &&;
  // A highlighted range of the text; one with a name is a mark that reveals and tooling aim at.
  El&& highlight(text::span::TextHighlight highlight) &&;
  El&& live_text(const live::LiveText& text) &&;
  El&& rich_style(const edit::model::RichStyle& style) &&;
  El&& advance_in(Rc<const std::string> run, std::uint32_t offset) &&;
  El&& placeholder(std::string text) &&;
  El&& on_submit(handler_kinds::Action handler) &&;
  El&& on_change(handler_kinds::Action handler) &&;
  El&& sync_input_rich() &&;

  // --- Focus and accessibility.
  El&& focusable(bool on = true) &&;
  El&& focus_group() &&;
  El&& focus_selected(bool on = true) &&;
  El&& focus_ring(Color color, float width, float offset) &&;
  El&& no_focus_ring() &&;
  El&& focus_highlight(Color color) &&;
  El&& default_button() &&;
  El&& focus_follows() &&;
  El&& focus_owner(std::string key) &&;
  El&& tab_index(std::int32_t index) &&;
  El&& disabled(bool on = true) &&;
  El&& invalid(bool on = true) &&;
  El&& decorative(bool on = true) &&;
  El&& a11y_hidden(bool on = true) &&;
  // The children may repeat keys (a list that keys its rows by value on purpose): the duplicate
  // check passes them over and renames none of them.
  El&& keys_exempt(bool on = true) &&;
  El&& a11y_text(std::string description) &&;
  El&& a11y_extra_text(std::string text) &&;
  El&& range_value(float value, float min, float max) &&;
  El&& position_in_set(std::uint32_t index, std::uint32_t size) &&;
  El&& level(std::uint32_t level) &&;
  El&& expanded(bool on) &&;
  El&& live_region(std::uint8_t politeness) &&;  // 0 off, 1 polite, 2 assertive
  El&& a11y_private(bool on = true) &&;
  El&& description_if_truncated(bool on = true) &&;
  El&& description_override(std::string text) &&;
  El&& active_descendant(std::string key) &&;
  El&& read_only(bool on = true) &&;
  El&& sort(bool ascending) &&;

  // --- Motion and live values.
  // Exactly (1e-6, 0) also marks the element instant.
  El&& motion(float duration, float bounce) &&;
  El&& token_motion(std::pair<float, float> token) &&;
  // A second timing for the visual properties; (1e-6, 0) again means instant.
  El&& motion_visual(float duration, float bounce) &&;
  El&& motion_intent(std::uint32_t bits) &&;
  El&& transition(const kivra_motion::transition::Transition& transition) &&;
  El&& child_exit(const kivra_motion::transition::Transition& transition) &&;
  El&& looping(const kivra_motion::looping::LoopSpec& spec) &&;
  El&& sequence(const kivra_motion::sequence::Sequence& sequence) &&;
  // An element that appears anew with the id another element had in the last commit flies from
  // that element's place; with a duration and bounce, on its own spring.
  El&& match_id(std::string id) &&;
  El&& match_id(std::string id, float duration, float bounce) &&;
  // 2: drawn below its siblings (back-placed); 0: in tree order.
  El&& placement(std::uint8_t placement) &&;
  // Drawn and picked above everything else in the window, its subtree with it.
  El&& raised(bool on = true) &&;
  // One binding per target: a second on the same target replaces the first.
  El&& bind_live(live::Bound binding) &&;

  // --- Handlers. Click and press turn a "group" into a "button"; focus-adjust into a "slider".
  El&& on_click(handler_kinds::Action handler) &&;
  El&& on_press(handler_kinds::Action handler) &&;
  El&& on_double_press(handler_kinds::Action handler) &&;
  El&& on_secondary_press(handler_kinds::Pointer handler) &&;
  El&& on_hover(handler_kinds::Pointer handler) &&;
  // Called with the pointer in the element's frame on every move over it, whichever element
  // under the pointer is the hover target.
  El&& on_pointer_move_local(handler_kinds::Pointer handler) &&;
  El&& on_hover_change(handler_kinds::FlagTx handler) &&;
  El&& on_drag(handler_kinds::DragMove handler) &&;
  // Wheel and gesture handlers answer whether they took the event.
  El&& on_wheel(handler_kinds::Wheel handler) &&;
  El&& on_magnify(handler_kinds::Magnify handler) &&;
  El&& on_rotate(handler_kinds::Rotate handler) &&;
  El&& on_drag_out(handler_kinds::DragItemSource provider) &&;
  El&& on_drag_end(handler_kinds::DragEnd handler) &&;
  // How far, in points, a press moves before a drag-out starts (4 when unset).
  El&& drag_threshold(float points) &&;
  // The least time, in seconds, a primary press on the element lasts: a release that comes sooner
  // is kept and carried out when the time is up, so a tap that comes and goes between two frames
  // (a script's, a touch pad's) still shows the pressed look. 0, the default, holds nothing.
  El&& hold_press(float seconds) &&;
  El&& on_dismiss(handler_kinds::Action handler, bool outside_press = true) &&;
  El&& on_layout(handler_kinds::RectTx handler) &&;
  El&& on_key(handler_kinds::Key handler) &&;
  El&& on_key_up(handler_kinds::Key handler) &&;
  El&& on_focus_adjust(handler_kinds::Step handler) &&;
  El&& on_drop(drop::DropSpec spec) &&;
  El&& watch_scroll(Rc<const std::function<void(const layout_watch::ScrollPos&)>> watch) &&;
  // Told whether the scroll view reached its end (within a point), and whether it is farther
  // from its end than `distance` points (or its height), each time the answer changes.
  // Told the drawn rectangle (x, y, width, height) when it moved while nothing it hangs from
  // animates, with whether only scrolling or motion moved it.
  El&& on_resting_box(Rc<const std::function<void(float, float, float, float, bool)>> watch) &&;
  // Writes the drawn rectangle into `source` as a four-lane live value every frame.
  El&& publish_drawn_rect(Rc<live::Source> source) &&;
  El&& on_scroll_end(handler_kinds::FlagTx handler) &&;
  El&& on_scroll_distance(float distance, handler_kinds::FlagTx handler) &&;
  El&& cursor(const cursor::Cursor& cursor) &&;
  El&& takes_pointer(bool on = true) &&;

  // --- Parts, made on first use (copied first when shared).
  handler_set::Handlers& handlers_mut();
  focus::FocusSpec& focus_mut();
  visual::VisualCold& cold_mut();
  ElRare& rare_mut() { return rare.get_or_make(); }

  // --- Fields, read by flattening, commit and paint.
  std::optional<std::string> key_text;
#if KIVRA_RECORD_KEY_LOCATIONS
  std::optional<std::source_location> key_where;
#endif
  std::optional<std::string> label_text;
  const char* role = "group";
  const char* static_name = nullptr;
  std::vector<El> kids;
  kivra_layout::style::CompactStyle style;
  VisualBlock visual;
  a11y::A11y a11y;
  Rc<focus::FocusSpec> focus_part;
  Rc<handler_set::Handlers> handlers;
  Rc<text_spec::TextSpec> text_part;
  Box<InputSpec> input;
  Box<InputRecord> input_record;
  Rc<memo::Shared> memo_shared;
  Rc<const memo::Built> memo_built;
  std::optional<std::pair<float, float>> motion_timing;  // response, damping
  bool visual_instant = false;
  std::uint32_t motion_bits = 0;
  std::vector<live::Bound> live_bindings;
  std::uint32_t virtual_word = 0;  // bit 0: a virtual stack
  float row_estimate = 0.0F;
  std::uint8_t scroll_kind = 2;  // 0 scrolls, 1 pinned to its bottom, 2 not a scroll container
  std::uint8_t scroll_axis = 2;  // 0 vertical, 1 horizontal, else both
  Box<ElRare> rare;
  bool needs_measure = false;
  bool width_leads = false;
  bool ride_trailing = false;
  bool presence_flag = false;
  bool instant = false;
  bool hidden = false;
  bool first = false;
  bool last = false;
  bool selection_skip = false;
  bool selection_root = false;
  bool not_selectable = false;
  bool mount_quietly = false;
  bool interactive = false;
  bool own_hit = false;
  bool carries_links = false;
  bool children_keys_exempt = false;
};

// Constructors.
El group();
El text(std::string_view text);
El text_owned(std::string text);
El icon(float size, Rc<const text::icon::Icon> icon);
// A drawing surface for a shape, read by paint every frame.
El canvas(Rc<const shape::Shape> shape = nullptr);
El spacer();
El text_input(const edit::TextEdit& editor, const text_spec::TextFont& style);
// Wraps a text input in a group keyed "scroll" whose height follows its content between
// `min_lines` (at least 1) and `max_lines` lines.
El auto_grow(El input, std::uint32_t min_lines, std::uint32_t max_lines);

}  // namespace kivra::el
