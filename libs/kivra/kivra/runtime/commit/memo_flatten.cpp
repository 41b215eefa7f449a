#include "kivra/runtime/commit/memo_flatten.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <type_traits>

#include "base/panic.hpp"
#include "kivra/el/a11y.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra/el/visual.hpp"
#include "kivra/memo/memo.hpp"
#include "kivra/runtime/nodes/flatten.hpp"
#include "kivra/runtime/nodes/memo_reuse.hpp"
#include "kivra/runtime/commit/steps.hpp"

namespace kivra::runtime::memo_reuse {

namespace {

template <class T>
bool same_box(const Box<T>& a, const Box<T>& b) {
  return (!a && !b) || (a && b && *a == *b);
}

bool texts_alike(const char* a, const char* b) { return a != nullptr && b != nullptr && std::strcmp(a, b) == 0; }

// Inline, so that the pointers the copy of an element keeps answer without a call.
inline bool same_text(const char* a, const char* b) { return a == b || texts_alike(a, b); }

bool same_names(const std::optional<std::pair<const char*, const char*>>& a,
                const std::optional<std::pair<const char*, const char*>>& b) {
  return a.has_value() == b.has_value() && (!a || (same_text(a->first, b->first) && same_text(a->second, b->second)));
}

bool same_rare(const el::ElRare* a, const el::ElRare* b) {
  // Most elements have no rare part: two missing ones need no field compare.
  if (a == b) return true;
  static const el::ElRare none;
  const el::ElRare& x = a != nullptr ? *a : none;
  const el::ElRare& y = b != nullptr ? *b : none;
  const auto same_match = x.match == y.match || (x.match && y.match && *x.match == *y.match);
  const auto same_anchor = (!x.anchor && !y.anchor) ||
                           (x.anchor && y.anchor && x.anchor->key == y.anchor->key && x.anchor->gap == y.anchor->gap &&
                            x.anchor->side == y.anchor->side && x.anchor->align == y.anchor->align &&
                            x.anchor->fit == y.anchor->fit && x.anchor->unzoomed == y.anchor->unzoomed &&
                            x.anchor->placed == y.anchor->placed);
  const auto same_growth = (!x.growth_spec && !y.growth_spec) ||
                           (x.growth_spec && y.growth_spec && x.growth_spec->kind == y.growth_spec->kind &&
                            x.growth_spec->first == y.growth_spec->first &&
                            x.growth_spec->second == y.growth_spec->second &&
                            x.growth_spec->curve == y.growth_spec->curve);
  return x.help_text == y.help_text && x.help_when_cut == y.help_when_cut &&
         same_names(x.inherited_names, y.inherited_names) && same_box(x.loop, y.loop) &&
         same_box(x.curve, y.curve) && same_box(x.presence, y.presence) && same_box(x.exit_children, y.exit_children) &&
         same_box(x.visual_timing, y.visual_timing) && same_match && same_anchor && same_growth &&
         x.row_source == y.row_source && x.revision.flags == y.revision.flags &&
         x.revision.value == y.revision.value && x.scale == y.scale &&
         x.time_scale == y.time_scale && x.fit_aspect == y.fit_aspect && x.reveal_margin == y.reveal_margin &&
         x.edge_fade == y.edge_fade && x.anchoring == y.anchoring && x.keyframes.get() == y.keyframes.get() &&
         x.sticky.get() == y.sticky.get() && x.effect == y.effect &&
         same_box(x.match_timing, y.match_timing) && x.placement == y.placement && x.layer == y.layer &&
         x.raised == y.raised;
}

// The three one-byte optionals are two bytes each, copied as bytes with the element: equal bytes
// answer at once. Bytes that differ (a changed value, or an unset one's stale value byte) are
// compared as optionals.
static_assert(sizeof(std::optional<bool>) == 2 && sizeof(std::optional<std::uint8_t>) == 2);
bool same_small_optionals(const el::a11y::A11y& a, const el::a11y::A11y& b) {
  const auto pair = [](const auto& x, const auto& y) {
    std::uint16_t u;
    std::uint16_t v;
    std::memcpy(&u, static_cast<const void*>(&x), sizeof u);
    std::memcpy(&v, static_cast<const void*>(&y), sizeof v);
    return static_cast<unsigned>(u ^ v);
  };
  if ((pair(a.expanded, b.expanded) | pair(a.live, b.live) | pair(a.toggled, b.toggled)) == 0) return true;
  return a.expanded == b.expanded && a.live == b.live && a.toggled == b.toggled;
}

bool same_a11y(const el::a11y::A11y& a, const el::a11y::A11y& b) {
  return a.value == b.value && a.step == b.step && same_box(a.extended, b.extended) && a.min == b.min &&
         a.max == b.max && a.position == b.position && a.set_size == b.set_size && a.has_range == b.has_range &&
         a.disabled == b.disabled && a.ride == b.ride && a.invalid == b.invalid && a.decorative == b.decorative &&
         a.hidden == b.hidden && a.is_private == b.is_private &&
         a.description_if_truncated == b.description_if_truncated && a.level == b.level &&
         same_small_optionals(a, b);
}

// Whether `size` bytes from `a` and `b` are equal; the size is fixed, so that the compare is
// made inline.
template <std::size_t size>
bool same_bytes(const void* a, const void* b) {
  return std::memcmp(a, b, size) == 0;
}

// The visual block's colours and numbers, from `fill` to `rotation`, and its flags, from
// `hit_area` to `snap_exempt`: neither run holds padding.
static_assert(std::is_standard_layout_v<el::VisualBlock> && sizeof(el::Color) == 4 * sizeof(float));
constexpr std::size_t visual_numbers = offsetof(el::VisualBlock, rotation) + sizeof(float);
constexpr std::size_t visual_flags = offsetof(el::VisualBlock, snap_exempt) + 1 - offsetof(el::VisualBlock, hit_area);
static_assert(offsetof(el::VisualBlock, fill) == 0 && visual_numbers == 5 * sizeof(el::Color) + 11 * sizeof(float));
static_assert(visual_flags == 8);

// A handed-back element is a copy of the built one, so its visual block is most often equal
// byte for byte: the colours and numbers, the cold part and the flags then answer without a
// field compare. Bytes that differ (a changed value, or a zero of the other sign) are compared
// field by field.
bool same_visual_block(const el::VisualBlock& a, const el::VisualBlock& b) {
  if (same_bytes<visual_numbers>(&a.fill, &b.fill) && a.cold == b.cold &&
      same_bytes<visual_flags>(&a.hit_area, &b.hit_area)) {
    return true;
  }
  return same_visual(a, b);
}

// The same holds for the layout style's inline part, which is copied as bytes: equal bytes answer
// without a field compare. A boxed style, or inline bytes that differ (in a value, or only in the
// padding inside a length), are compared as styles.
static_assert(std::is_standard_layout_v<kivra_layout::style::CompactFields>);
bool same_style(const kivra_layout::style::CompactStyle& a, const kivra_layout::style::CompactStyle& b) {
  using Fields = kivra_layout::style::CompactFields;
  if (a.is_compact() && b.is_compact() &&
      same_bytes<sizeof(Fields)>(static_cast<const Fields*>(&a), static_cast<const Fields*>(&b))) {
    return true;
  }
  return a == b;
}

// What the walk over a run's old nodes learnt: whether every node may be taken over (not
// leaving, its path and element still there, its layout slot held), whether none is focusable,
// and whether their paths lie one after the other.
struct NodeChecks {
  bool takeable = false;
  bool movable = false;
  bool paths_whole = false;
};
NodeChecks check_nodes(const RuntimeCore& core, std::size_t start, std::size_t end, const std::uint8_t* taken) {
  const types::Node* const nodes = core.arena().nodes.data();
  const BuiltNode* const olds = core.commit().retained_tree.nodes.data();
  // The slot each node had at the last commit answers without a lookup; only a list out of step
  // with its slots looks the id up.
  const kivra_layout::store::SlotId* const slots = core.layout().slots.data();
  const std::size_t slots_known = std::min(core.layout().slots.size(), end);
  const std::size_t slot_total = core.layout().layout_store.slot_count();
  const kivra_layout::store::RetainedSlot* const slot_base = slot_total != 0 ? &core.layout().layout_store.slot(0) : nullptr;
  // The tests are gathered without a branch per node; only a node whose slot does not answer at
  // once leaves the run of plain nodes.
  NodeChecks out;
  unsigned refused = 0;
  unsigned focusable = 0;
  unsigned apart = 0;
  std::uint32_t at = olds[start].path_start;
  for (std::size_t i = start; i < end; ++i) {
    const types::Node& n = nodes[i];
    refused |= static_cast<unsigned>(n.leaving) | static_cast<unsigned>(flatten::path_taken(n)) |
               (taken != nullptr ? taken[i] : 0U);
    focusable |= static_cast<unsigned>(n.focus != nullptr);
    apart |= olds[i].path_start ^ at;
    at += olds[i].path_size;
    const bool in_slot = i < slots_known && slots[i] < slot_total && slot_base[slots[i]].key == n.id.value;
    if (!in_slot && (refused != 0 || !core.layout().layout_store.slot_of(n.id.value))) return out;
  }
  out.takeable = refused == 0;
  out.movable = focusable == 0;
  out.paths_whole = apart == 0;
  return out;
}

// Whether any of `n` marks from `marks` is set, eight at a time. Fewer than eight, as a memo of a
// few nodes has, are read in two overlapping reads instead of one by one.
[[gnu::always_inline]] inline bool any_marked(const std::uint8_t* marks, std::size_t n) {
  const auto read = [](const std::uint8_t* p, auto zero) {
    decltype(zero) w;
    std::memcpy(&w, p, sizeof w);
    return w;
  };
  if (n < 8) {
    if (n >= 4) return (read(marks, std::uint32_t{}) | read(marks + n - 4, std::uint32_t{})) != 0;
    if (n >= 2) return (read(marks, std::uint16_t{}) | read(marks + n - 2, std::uint16_t{})) != 0;
    return n == 1 && marks[0] != 0;
  }
  std::uint64_t any = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) any |= read(marks + i, std::uint64_t{});
  if (i < n) any |= read(marks + n - 8, std::uint64_t{});
  return any != 0;
}

// Whether a subtree's inheritance is the one it was flattened with: the numbers first, the names
// by their pointers when both point alike, else by their bytes.
[[gnu::always_inline]] inline bool same_context(const InheritedContext& a, const InheritedContext& b) {
  if (!(a.response == b.response && a.damping == b.damping && a.pixel_scale == b.pixel_scale &&
        a.presence_kind == b.presence_kind && a.parent_growth == b.parent_growth &&
        a.no_animation == b.no_animation && a.selection_skip == b.selection_skip &&
        a.names.has_value() == b.names.has_value())) {
    return false;
  }
  return !a.names || (a.names->first == b.names->first && a.names->second == b.names->second) || a == b;
}

// Whether two element keys are equal: both missing, or both there with the same bytes, compared
// inline as most keys are short.
bool same_key(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b) return !a && !b;
  return a->size() == b->size() && same_chars(a->data(), b->data(), a->size());
}

[[gnu::always_inline]] inline bool same_curves(const Curves& a, const Curves& b) {
  return (!a && !b) || (a && b && *a == *b);
}

// Records a memo's run of the new list for the commit, made in place and filled field by field:
// a record made whole and copied in was copied with a block-move instruction that costs more
// than the few fields it moves. The record is new, with no curves and no names: only set ones are
// copied in.
[[gnu::always_inline]] inline PendingFlat& record_flat(BuiltTree& tree, std::uint64_t key, std::size_t start,
                                                       std::size_t count, const Inherit& inherit) {
  PendingFlat& flat = tree.pending.emplace_back();
  flat.key = key;
  flat.start = start;
  flat.count = count;
  if (inherit.curves) flat.curves = inherit.curves;
  const InheritedContext& context = inherit.context;
  if (context.names) flat.context.names.emplace(*context.names);
  flat.context.response = context.response;
  flat.context.damping = context.damping;
  flat.context.pixel_scale = context.pixel_scale;
  flat.context.presence_kind = context.presence_kind;
  flat.context.parent_growth = context.parent_growth;
  flat.context.no_animation = context.no_animation;
  flat.context.selection_skip = context.selection_skip;
  return flat;
}

}  // namespace

namespace {

// The element's flags, from `needs_measure` to `children_keys_exempt`: one run of single bytes,
// so that two copies of one element most often answer in one compare of the run.
std::span<const unsigned char> flag_bytes(const el::El& e) {
  const auto* first = reinterpret_cast<const unsigned char*>(&e.needs_measure);
  const auto* last = reinterpret_cast<const unsigned char*>(&e.children_keys_exempt);
  return {first, static_cast<std::size_t>(last - first) + 1};
}

// Two words read as bytes: compared without a call.
bool same_words(const unsigned char* a, const unsigned char* b) {
  std::uint64_t x[2];
  std::uint64_t y[2];
  std::memcpy(x, a, sizeof x);
  std::memcpy(y, b, sizeof y);
  return ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0;
}

bool same_flags(const el::El& a, const el::El& b) {
  const std::span<const unsigned char> x = flag_bytes(a);
  if (x.size() == 2 * sizeof(std::uint64_t) && same_words(x.data(), flag_bytes(b).data())) return true;
  return a.width_leads == b.width_leads && a.presence_flag == b.presence_flag && a.instant == b.instant &&
         a.first == b.first && a.last == b.last && a.selection_root == b.selection_root &&
         a.not_selectable == b.not_selectable && a.interactive == b.interactive &&
         a.selection_skip == b.selection_skip && a.hidden == b.hidden && a.ride_trailing == b.ride_trailing &&
         a.own_hit == b.own_hit && a.carries_links == b.carries_links;
}

template <class T>
T read_as(const void* p) {
  T word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// Strings of equal size are compared inline up to 16 bytes: the keys and labels of a handed-back
// row are such, and the library compare cost a call each.
inline bool same_string(const std::string& a, const std::string& b) {
  return a.size() == b.size() && same_chars(a.data(), b.data(), a.size());
}

inline bool same_string(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return a.has_value() == b.has_value() && (!a || same_string(*a, *b));
}

// The list's numbers, from `virtual_word` to `scroll_axis`: ten bytes one after the other, most
// often equal as bytes; bytes that differ (a changed value, or a zero of the other sign) are
// compared field by field. The run's length is checked, so that a change to the element's
// members turns the byte compare off rather than reading past them.
bool same_list_numbers(const el::El& a, const el::El& b) {
  const auto* x = reinterpret_cast<const unsigned char*>(&a.virtual_word);
  const auto* y = reinterpret_cast<const unsigned char*>(&b.virtual_word);
  constexpr std::size_t run = 2 * sizeof(std::uint32_t) + 2;
  static_assert(sizeof a.virtual_word == 4 && sizeof a.row_estimate == 4 && sizeof a.scroll_kind == 1);
  if (reinterpret_cast<const unsigned char*>(&a.scroll_axis) + 1 - x == run &&
      read_as<std::uint64_t>(x) == read_as<std::uint64_t>(y) &&
      read_as<std::uint16_t>(x + 8) == read_as<std::uint16_t>(y + 8)) {
    return true;
  }
  return a.virtual_word == b.virtual_word && a.row_estimate == b.row_estimate && a.scroll_kind == b.scroll_kind &&
         a.scroll_axis == b.scroll_axis;
}

template <class T>
std::uintptr_t address(const T* p) {
  return reinterpret_cast<std::uintptr_t>(p);
}

}  // namespace

namespace {

using el::El;
using kivra_layout::style::CompactFields;
using kivra_layout::style::Length;

// Which bytes of an element the byte compare below reads: every member from `role` on (its texts
// come before), but for the ones compared on their own (the accessible part's box, the memo record,
// which only a handed-back copy holds, and the rare part's box) and the padding. Equal bytes in a
// member mean an equal value: equal numbers and flags (a NaN equal to itself, as the style's and the
// visual block's byte compares already take it), and for a counted part or a name the same part.
// Padding holds whatever a copy or a move left there, and is left out, so that an element moved
// memberwise into a view's list still compares equal. The checks below place every member, so
// that a member added to the element or to its blocks breaks one of them.
//
// The element is not of standard layout (its members are not all), so that `offsetof` is only
// conditionally supported for it: GCC gives each member's place as declared, which the checks
// confirm.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#if defined(__GLIBCXX__) && defined(__x86_64__)
constexpr bool kBytesKnown = true;
static_assert(offsetof(El, role) == offsetof(El, label_text) + sizeof(El::label_text) &&
              offsetof(El, static_name) == offsetof(El, role) + 8 && offsetof(El, kids) == offsetof(El, static_name) + 8 &&
              offsetof(El, style) == offsetof(El, kids) + 24 && offsetof(El, visual) == offsetof(El, style) + 120 &&
              offsetof(El, a11y) == offsetof(El, visual) + 152 && offsetof(El, focus_part) == offsetof(El, a11y) + 56 &&
              offsetof(El, handlers) == offsetof(El, focus_part) + 16 &&
              offsetof(El, text_part) == offsetof(El, handlers) + 16 &&
              offsetof(El, input) == offsetof(El, text_part) + 16 && offsetof(El, input_record) == offsetof(El, input) + 8 &&
              offsetof(El, memo_shared) == offsetof(El, input_record) + 8 &&
              offsetof(El, memo_built) == offsetof(El, memo_shared) + 16 &&
              offsetof(El, motion_timing) == offsetof(El, memo_built) + 16 &&
              offsetof(El, visual_instant) == offsetof(El, motion_timing) + 12 &&
              offsetof(El, motion_bits) == offsetof(El, visual_instant) + 4 &&
              offsetof(El, live_bindings) == offsetof(El, motion_bits) + 8 &&
              offsetof(El, virtual_word) == offsetof(El, live_bindings) + 24 &&
              offsetof(El, row_estimate) == offsetof(El, virtual_word) + 4 &&
              offsetof(El, scroll_kind) == offsetof(El, row_estimate) + 4 &&
              offsetof(El, scroll_axis) == offsetof(El, scroll_kind) + 1 && offsetof(El, rare) == offsetof(El, scroll_axis) + 7 &&
              offsetof(El, needs_measure) == offsetof(El, rare) + 8 &&
              offsetof(El, children_keys_exempt) == offsetof(El, needs_measure) + 15 &&
              sizeof(El) == offsetof(El, children_keys_exempt) + 1);
static_assert(sizeof(el::VisualBlock) == 152 && offsetof(el::VisualBlock, cold) == offsetof(el::VisualBlock, rotation) + 8 &&
              offsetof(el::VisualBlock, hit_area) == offsetof(el::VisualBlock, cold) + 16);
static_assert(std::is_standard_layout_v<el::a11y::A11y> && sizeof(el::a11y::A11y) == 56 &&
              offsetof(el::a11y::A11y, extended) == 8 && offsetof(el::a11y::A11y, min) == 16 &&
              offsetof(el::a11y::A11y, level) == 40 && sizeof(std::optional<std::uint32_t>) == 8 &&
              offsetof(el::a11y::A11y, toggled) == 52);
static_assert(sizeof(std::optional<std::pair<float, float>>) == 12);
static_assert(sizeof(kivra_layout::style::CompactStyle) == 120 && sizeof(CompactFields) == 112 &&
              sizeof(Length) == 8 && offsetof(Length, value) == 4 && sizeof(Length::unit) == 1 &&
              offsetof(CompactFields, width) == 0 && offsetof(CompactFields, column_gap) == 10 * sizeof(Length) &&
              offsetof(CompactFields, inset_bits) == 110);
#else
constexpr bool kBytesKnown = false;
#endif

constexpr std::size_t compared_from = offsetof(El, role);

constexpr std::array<unsigned char, sizeof(El)> compared_bytes() {
  std::array<unsigned char, sizeof(El)> out{};
  const auto set = [&](std::size_t from, std::size_t to, unsigned char value) {
    for (std::size_t at = from; at < to; ++at) out[at] = value;
  };
  set(compared_from, sizeof(El), 0xFF);
  if constexpr (kBytesKnown) {
    // Compared on their own.
    const std::size_t extended = offsetof(El, a11y) + offsetof(el::a11y::A11y, extended);
    set(extended, extended + 8, 0);
    set(offsetof(El, memo_built), offsetof(El, memo_built) + 16, 0);
    set(offsetof(El, rare), offsetof(El, rare) + 8, 0);
    // Padding: inside each length's unit word and after the style's last flags; after the visual
    // numbers; inside the accessible level and after the accessible part; inside the motion
    // timing; and between the element's own members.
    const std::size_t style = offsetof(El, style);
    for (std::size_t k = 0; k < 10; ++k) set(style + k * sizeof(Length) + 1, style + k * sizeof(Length) + 4, 0);
    set(style + offsetof(CompactFields, inset_bits) + 1, style + sizeof(CompactFields), 0);
    const std::size_t visual = offsetof(El, visual);
    set(visual + offsetof(el::VisualBlock, rotation) + 4, visual + offsetof(el::VisualBlock, cold), 0);
    const std::size_t a11y = offsetof(El, a11y);
    set(a11y + offsetof(el::a11y::A11y, level) + 5, a11y + offsetof(el::a11y::A11y, level) + 8, 0);
    set(a11y + offsetof(el::a11y::A11y, toggled) + 2, a11y + sizeof(el::a11y::A11y), 0);
    set(offsetof(El, motion_timing) + 9, offsetof(El, motion_timing) + 12, 0);
    set(offsetof(El, visual_instant) + 1, offsetof(El, motion_bits), 0);
    set(offsetof(El, motion_bits) + 4, offsetof(El, live_bindings), 0);
    set(offsetof(El, scroll_axis) + 1, offsetof(El, rare), 0);
  }
  return out;
}
#pragma GCC diagnostic pop

constexpr std::array<unsigned char, sizeof(El)> kCompared = compared_bytes();

// Two elements built apart each hold a cold visual part of their own: its pointer is left out, and
// the parts are compared by value.
constexpr std::array<unsigned char, sizeof(El)> built_compared_bytes() {
  std::array<unsigned char, sizeof(El)> out = compared_bytes();
  if constexpr (kBytesKnown) {
    const std::size_t cold = offsetof(El, visual) + offsetof(el::VisualBlock, cold);
    for (std::size_t at = cold; at < cold + sizeof(el::VisualBlock::cold); ++at) out[at] = 0;
  }
  return out;
}
constexpr std::array<unsigned char, sizeof(El)> kComparedBuilt = built_compared_bytes();

using Lanes16 = std::uint64_t __attribute__((vector_size(16)));
using Lanes32 = std::uint64_t __attribute__((vector_size(32)));

// The compared bytes of two elements that differ, ORed together a lane at a time without a
// branch. The places and the mask are fixed, so that the compare is made inline and a lane the
// mask keeps whole takes no mask; the last lane is read from a lane's width before the end, over
// bytes already compared.
template <class Lanes, const std::array<unsigned char, sizeof(El)>& kMask = kCompared>
[[gnu::always_inline]] inline std::uint64_t compared_difference(const unsigned char* x, const unsigned char* y) {
  constexpr std::size_t width = sizeof(Lanes);
  constexpr std::size_t from = compared_from - compared_from % width;
  Lanes out{};
#pragma GCC unroll 64
  for (std::size_t at = from; at < sizeof(El); at += width) {
    const std::size_t lane = at + width <= sizeof(El) ? at : sizeof(El) - width;
    Lanes a;
    Lanes b;
    Lanes keep;
    std::memcpy(&a, x + lane, width);
    std::memcpy(&b, y + lane, width);
    std::memcpy(&keep, kMask.data() + lane, width);
    out |= (a ^ b) & keep;
  }
  std::uint64_t any = 0;
  for (std::size_t k = 0; k < width / 8; ++k) any |= out[k];
  return any;
}

#if defined(__x86_64__)
// Where the processor has them, lanes of 32 bytes halve the compare's instructions.
[[gnu::target("avx2")]] bool same_compared_bytes_wide(const unsigned char* x, const unsigned char* y) {
  return compared_difference<Lanes32>(x, y) == 0;
}
#endif

#if defined(__x86_64__)
[[gnu::target("avx2")]] bool same_built_bytes_wide(const unsigned char* x, const unsigned char* y) {
  return compared_difference<Lanes32, kComparedBuilt>(x, y) == 0;
}
#endif

// Whether `a` and `b` are equal in the compared bytes but for the cold visual part's pointer.
bool same_built_bytes(const El& a, const El& b) {
  const auto* x = reinterpret_cast<const unsigned char*>(&a);
  const auto* y = reinterpret_cast<const unsigned char*>(&b);
#if defined(__x86_64__)
  static const bool wide = __builtin_cpu_supports("avx2");
  if (wide) return same_built_bytes_wide(x, y);
#endif
  return compared_difference<Lanes16, kComparedBuilt>(x, y) == 0;
}

// Whether `a` and `b` are equal in the compared bytes.
bool same_compared_bytes(const El& a, const El& b) {
  const auto* x = reinterpret_cast<const unsigned char*>(&a);
  const auto* y = reinterpret_cast<const unsigned char*>(&b);
#if defined(__x86_64__)
  static const bool wide = __builtin_cpu_supports("avx2");
  if (wide) return same_compared_bytes_wide(x, y);
#endif
  return compared_difference<Lanes16>(x, y) == 0;
}

// The members field by field. The parts a view most often changes in a row come first (its text,
// handlers and label), so that a changed row is told apart early; the parts a handed-back row
// must not have at all are asked in one test.
bool same_fields(const el::El& a, const el::El& b) {
  if (!(a.kids.empty() && a.memo_shared && a.memo_shared == b.memo_shared && a.text_part == b.text_part &&
        a.handlers == b.handlers && a.focus_part == b.focus_part)) {
    return false;
  }
  if ((address(a.input.get()) | address(b.input.get()) | address(a.input_record.get()) |
       address(b.input_record.get())) != 0 ||
      !a.live_bindings.empty() || !b.live_bindings.empty()) {
    return false;
  }
  return same_string(a.label_text, b.label_text) && same_string(a.key_text, b.key_text) &&
         same_text(a.role, b.role) && same_text(a.static_name, b.static_name) && same_style(a.style, b.style) &&
         same_visual_block(a.visual, b.visual) && a.motion_timing == b.motion_timing && same_list_numbers(a, b) &&
         same_flags(a, b) && a.visual_instant == b.visual_instant && a.motion_bits == b.motion_bits &&
         same_a11y(a.a11y, b.a11y) && same_rare(a.rare.get(), b.rare.get());
}

}  // namespace

// A handed-back element is a copy made from the recorded one's bytes: unless the view changed it,
// the two are equal in every compared byte, and only the members left out of the compare remain.
// Two distinct elements whose bytes are equal in an owning list, box or input hold none there, so
// that the fields' road's tests for these hold as well. Elements whose compared bytes differ take
// the fields' road.
bool same_element(const el::El& a, const el::El& b) {
  if (kBytesKnown && &a != &b && a.memo_shared && same_compared_bytes(a, b)) {
    return same_string(a.label_text, b.label_text) && same_string(a.key_text, b.key_text) &&
           (a.a11y.extended.get() == b.a11y.extended.get() || same_box(a.a11y.extended, b.a11y.extended)) &&
           (a.rare.get() == b.rare.get() || same_rare(a.rare.get(), b.rare.get()));
  }
  return same_fields(a, b);
}

namespace {

bool same_cold(const el::VisualBlock& a, const el::VisualBlock& b) {
  const el::visual::VisualCold* x = a.cold.get();
  const el::visual::VisualCold* y = b.cold.get();
  return x == y || (x != nullptr && y != nullptr && *x == *y);
}

// The members field by field, as `same_fields` asks them, for elements built apart: the shared
// parts the same ones or none, and the cold visual parts equal in value.
bool same_built_fields(const el::El& a, const el::El& b) {
  if (!(a.kids.empty() && b.kids.empty() && a.memo_shared == b.memo_shared && a.text_part == b.text_part && a.handlers == b.handlers &&
        a.focus_part == b.focus_part)) {
    return false;
  }
  if ((address(a.input.get()) | address(b.input.get()) | address(a.input_record.get()) | address(b.input_record.get())) != 0 ||
      !a.live_bindings.empty() || !b.live_bindings.empty() || !same_cold(a.visual, b.visual)) {
    return false;
  }
  el::VisualBlock visual = b.visual;
  visual.cold = a.visual.cold;
  return same_string(a.label_text, b.label_text) && same_string(a.key_text, b.key_text) && same_text(a.role, b.role) &&
         same_text(a.static_name, b.static_name) && same_style(a.style, b.style) && same_visual_block(a.visual, visual) &&
         a.motion_timing == b.motion_timing && same_list_numbers(a, b) && same_flags(a, b) && a.visual_instant == b.visual_instant &&
         a.motion_bits == b.motion_bits && same_a11y(a.a11y, b.a11y) && same_rare(a.rare.get(), b.rare.get());
}

}  // namespace

// Equal bytes answer at once; elements whose bytes differ, as built ones most often do in the
// unset parts of their optional members, are compared field by field.
bool same_built_element(const el::El& a, const el::El& b) {
  if (&a == &b) return true;
  if (a.memo_built != b.memo_built) return false;
  if (kBytesKnown && a.kids.empty() && b.kids.empty() && same_built_bytes(a, b) && same_cold(a.visual, b.visual)) {
    return same_string(a.label_text, b.label_text) && same_string(a.key_text, b.key_text) &&
           (a.a11y.extended.get() == b.a11y.extended.get() || same_box(a.a11y.extended, b.a11y.extended)) &&
           (a.rare.get() == b.rare.get() || same_rare(a.rare.get(), b.rare.get()));
  }
  return same_built_fields(a, b);
}

Inherit inherited_context(const el::El& parent, const Inherit& above) {
  Inherit out;
  const el::ElRare* rare = parent.rare.get();
  out.context.names = rare != nullptr && rare->inherited_names ? rare->inherited_names : above.context.names;
  const auto timing = parent.motion_timing.value_or(std::pair{above.context.response, above.context.damping});
  out.context.response = timing.first;
  out.context.damping = timing.second;
  out.context.pixel_scale = above.context.pixel_scale;
  out.context.presence_kind = above.context.presence_kind;
  out.context.parent_growth = rare != nullptr && rare->growth_spec ? 1 : 0;
  out.context.no_animation = parent.instant || above.context.no_animation != 0 ? 1 : 0;
  out.context.selection_skip = parent.selection_skip || above.context.selection_skip != 0 ? 1 : 0;
  out.curves = rare != nullptr && rare->curve ? std::make_shared<const std::pair<kivra_motion::transition::Curve,
                                                                                   kivra_motion::transition::Curve>>(
                                                    *rare->curve, *rare->curve)
                                              : above.curves;
  return out;
}

void move_block(MovedBlock& block, records::Commit& commit, BuiltTree& tree) {
  if (block.count == 0) return;
  const std::size_t count = block.count;
  block.count = 0;
  const auto path_shift = static_cast<std::uint32_t>(tree.paths.size() - block.old_paths_start);
  tree.paths.append(commit.retained_tree.paths, block.old_paths_start, block.old_paths_end - block.old_paths_start);
  BuiltNode* const from = commit.retained_tree.nodes.data() + block.old_start;
  tree.nodes.insert(tree.nodes.end(), std::make_move_iterator(from), std::make_move_iterator(from + count));
  BuiltNode* const made = tree.nodes.data() + block.new_start;
  // The block's memos are siblings: a node whose parent lies before the block is a memo's root
  // and takes their new parent; the others' parents lie inside and shift with them. A block that
  // kept its place, its paths' place and its parent (an unchanged list) needs no pass at all.
  const std::uint32_t shift = block.new_start - block.old_start;
  if (shift != 0 || path_shift != 0 || block.old_parent != block.parent) {
    for (std::size_t k = 0; k < count; ++k) {
      made[k].path_start += path_shift;
      made[k].parent = made[k].parent < block.old_start ? block.parent : made[k].parent + shift;
    }
    made[0].parent = block.parent;  // the first root's old parent may be none at all
  }
  std::memset(commit.elements_taken.data() + block.old_start, 1, count);
}

bool try_reuse_flattened(const el::El& element, std::uint32_t parent, const NewPath& path, const Inherit& inherit,
                         const RuntimeCore& core, records::Commit& commit, BuiltTree& tree, bool may_move,
                         MovedBlock& block) {
  const memo::Built* built = element.memo_built.get();
  if (built == nullptr || !commit.memo_reuse_enabled || !built->record || !built->element) return false;
  const auto found = commit.memo.flattened.find(built->key);
  if (found == commit.memo.flattened.end()) return false;
  const FlattenedMemo& entry = found->second;
  const std::size_t start = entry.start;
  const std::size_t count = entry.count;
  const std::size_t end = start + count;
  std::vector<BuiltNode>& old_nodes = commit.retained_tree.nodes;
  if (count == 0 || end < start || end > commit.memo.matchable || end > core.arena().nodes.size() || end > old_nodes.size()) {
    return false;
  }
  // A memo the last commit sealed, in an arena and a store unchanged since, has its nodes' facts
  // at hand; only the marks of this build are read for it.
  const std::uint64_t slot_generation = core.layout().layout_store.slot_generation();
  const bool sealed = entry.seal.arena != 0 && entry.seal.arena == core.arena().arena_generation &&
                      entry.seal.slots == slot_generation;
  // Each node's layout slot, read in the walk below, is most often not in the cache: the first
  // few are asked for now, so that they arrive while the element is compared.
  const std::size_t ahead =
      !sealed && start < core.layout().slots.size() ? std::min<std::size_t>({count, 8, core.layout().slots.size() - start}) : 0;
  if (const std::size_t slot_total = core.layout().layout_store.slot_count(); ahead != 0 && slot_total != 0) {
    const kivra_layout::store::RetainedSlot* const slot_base = &core.layout().layout_store.slot(0);
    for (const kivra_layout::store::SlotId slot : std::span(core.layout().slots).subspan(start, ahead)) {
      if (slot < slot_total) __builtin_prefetch(&slot_base[slot].key);
    }
  }
  // Elements an earlier build of this turn moved out are marked; without the marks none was. The
  // waiting block's elements are taken too, though not yet marked.
  const std::uint8_t* taken =
      commit.elements_taken.size() == old_nodes.size() ? commit.elements_taken.data() : nullptr;
  if (block.count != 0 && start < std::size_t{block.old_start} + block.count && block.old_start < end) return false;
  const types::Node& root = core.arena().nodes[start];
  if (root.id != entry.first || core.arena().nodes[end - 1].id != entry.last) return false;
  if (!same_context(inherit.context, entry.context)) return false;
  if (!same_curves(inherit.curves, entry.curves)) return false;
  if (!same_key(element.key_text, root.key)) return false;
  if (!same_element(element, *built->element)) return false;
  const BuiltNode& first = old_nodes[start];
  const BuiltNode& last = old_nodes[end - 1];
  const std::string_view root_path(commit.retained_tree.paths.data() + first.path_start, first.path_size);
  const bool same_path = path.is(root_path);
  // Focusable elements stay where the focus repair before the commit reads them; a node holds its
  // element's focus part, so the old elements need not be read for it. The walk also tests each
  // node's own state, the root's included.
  NodeChecks checks;
  if (sealed) {
    checks = {taken == nullptr || !any_marked(taken + start, count), !entry.seal.focusable, true};
  } else {
    checks = check_nodes(core, start, end, taken);
  }
  if (!checks.takeable) return false;
  const auto new_start = static_cast<std::uint32_t>(built_size(tree, block));
  // A subtree in its old place has its elements moved over: the old tree keeps empty ones until
  // the commit, which reads the moved ones in their stead, or a dropped build gives them back.
  // Elsewhere they are cloned, and a subtree whose place moved gets its paths rebased.
  const bool moving = same_path && may_move && taken != nullptr && checks.movable;
  if (same_path && checks.paths_whole && moving) {
    // It joins the waiting block when it follows it in the old list, paths and all, as a sibling
    // of its memos under the same parent in both lists.
    const std::uint32_t paths_end = last.path_start + last.path_size;
    const bool joins = block.count != 0 && std::size_t{block.old_start} + block.count == start &&
                       block.old_paths_end == first.path_start && first.parent == block.old_parent &&
                       first.parent != types::none_position && parent == block.parent;
    if (joins) {
      block.count += static_cast<std::uint32_t>(count);
      block.old_paths_end = paths_end;
    } else {
      move_block(block, commit, tree);
      block = MovedBlock{static_cast<std::uint32_t>(count), static_cast<std::uint32_t>(start), new_start,
                         first.parent, parent, first.path_start, paths_end};
    }
  } else {
    move_block(block, commit, tree);
    tree.nodes.resize(new_start + count);
    BuiltNode* const made = tree.nodes.data() + new_start;
    for (std::size_t i = start; i < end; ++i) {
      BuiltNode& old = old_nodes[i];
      BuiltNode& node = made[i - start];
      const std::string_view old_path = commit.retained_tree.path(old);
      node.path_start = static_cast<std::uint32_t>(tree.paths.size());
      if (same_path) {
        tree.paths.append(old_path);
      } else {
        path.append_to(tree.paths);
        tree.paths.append(old_path.substr(root_path.size()));
      }
      node.path_size = static_cast<std::uint32_t>(tree.paths.size() - node.path_start);
      node.parent = i == start ? parent : static_cast<std::uint32_t>(old.parent - start + new_start);
      node.measure_key = old.measure_key;
      if (moving) {
        node.held.swap(old.held);
        commit.elements_taken[i] = 1;
      } else {
        node.held = HeldElement(old.held);
      }
    }
  }
  // A subtree that continues the run before it in both lists joins it: reused rows one after the
  // other are taken over by the commit as one run.
  ReusedSpan* span = tree.reused.empty() ? nullptr : &tree.reused.back();
  if (span != nullptr && span->new_start + span->count == new_start && span->old_start + span->count == start &&
      span->same_path == same_path && span->moved == moving && span->unchanged) {
    span->count += count;
  } else {
    tree.reused.push_back(ReusedSpan{new_start, start, count, same_path, moving, true});
  }
  PendingFlat& flat = record_flat(tree, built->key, new_start, count, inherit);
  // Nodes that kept their paths keep their ids, and with them the slots found above. The commit
  // of this build bumps the arena's generation once; a sweep or another commit in between leaves
  // the seal unmatched. Re-pathed nodes are walked again next time.
  if (same_path) {
    flat.seal.arena = core.arena().arena_generation + 1;
    flat.seal.slots = slot_generation;
    flat.seal.focusable = !checks.movable;
  }
  return true;
}

std::size_t take_following(std::span<const el::El> kids, std::uint32_t parent, std::string_view head,
                           const Inherit& inherit, RuntimeCore& core, BuiltTree& tree, bool may_move,
                           MovedBlock& block) {
  // Only a block the memo before left waiting under this parent is continued, and only while the
  // run the commit takes over ends where the block does, as every taken-over memo leaves it.
  const std::vector<BuiltNode>& old_nodes = core.commit().retained_tree.nodes;
  if (block.count == 0 || block.parent != parent || block.old_parent == types::none_position || !may_move ||
      !core.commit().memo_reuse_enabled || tree.reused.empty() || core.commit().elements_taken.size() != old_nodes.size()) {
    return 0;
  }
  ReusedSpan& span = tree.reused.back();
  std::uint32_t next_old = block.old_start + block.count;
  std::uint32_t next_new = block.new_start + block.count;
  if (span.new_start + span.count != next_new || span.old_start + span.count != next_old || !span.same_path ||
      !span.moved || !span.unchanged) {
    return 0;
  }
  // What every memo of the run shares: the arena and slots its seal must name, the marks, the
  // bounds of the old list, and its path's head.
  const std::uint64_t arena = core.arena().arena_generation;
  const std::uint64_t slots = core.layout().layout_store.slot_generation();
  const std::size_t limit = std::min({core.commit().memo.matchable, core.arena().nodes.size(), old_nodes.size()});
  // An arena of generation 0 seals nothing, and the block lies inside the bounds.
  if (arena == 0 || next_old > limit) return 0;
  const std::uint8_t* const taken = core.commit().elements_taken.data();
  const types::Node* const nodes = core.arena().nodes.data();
  const BuiltNode* const olds = old_nodes.data();
  const char* const old_paths = core.commit().retained_tree.paths.data();
  const std::size_t head_size = head.size() + (head.empty() ? 0 : 1);
  const std::uint32_t first_old = next_old;
  std::uint32_t paths_end = block.old_paths_end;
  auto& table = core.commit().memo.flattened;
  // The memos of rows met one after the other lie one after the other in the table.
  auto hint = table.end();
  std::size_t done = 0;
  for (const el::El& kid : kids) {
    // Each memo must be what the whole test would take over into this block: handed back with its
    // record and keyed (its segment is its key), next in the old list and sealed there without a
    // focusable node, none of its elements taken, and its ids, inheritance, element and path as
    // they were.
    const memo::Built* built = kid.memo_built.get();
    if (built == nullptr || !built->record || !built->element || !kid.key_text) break;
    auto found = hint != table.end() && hint->first == built->key ? hint : table.find(built->key);
    if (found == table.end()) break;
    hint = found + 1;
    const FlattenedMemo& entry = found->second;
    const std::size_t start = entry.start;
    const std::size_t count = entry.count;
    // A count of 0 wraps round and fails the bound.
    if (start != next_old || count - 1 >= limit - start) break;
    const std::uint64_t unsealed =
        (entry.seal.arena ^ arena) | (entry.seal.slots ^ slots) | static_cast<std::uint64_t>(entry.seal.focusable);
    if (unsealed != 0) break;
    const std::size_t end = start + count;
    if (any_marked(taken + start, count)) break;
    const types::Node& root = nodes[start];
    if (((root.id.value ^ entry.first.value) | (nodes[end - 1].id.value ^ entry.last.value)) != 0) break;
    if (!same_context(inherit.context, entry.context) || !same_curves(inherit.curves, entry.curves)) break;
    const std::string& key = *kid.key_text;
    if (!root.key || root.key->size() != key.size() || !same_chars(root.key->data(), key.data(), key.size())) break;
    if (!same_element(kid, *built->element)) break;
    const BuiltNode& first = olds[start];
    if (first.path_start != paths_end || first.parent != block.old_parent) break;
    const char* const at = old_paths + paths_end;
    if (first.path_size != head_size + key.size() || !same_chars(at, head.data(), head.size()) ||
        (!head.empty() && at[head.size()] != '/') || !same_chars(at + head_size, key.data(), key.size())) {
      break;
    }
    const BuiltNode& last = olds[end - 1];
    paths_end = last.path_start + last.path_size;
    PendingFlat& flat = record_flat(tree, built->key, next_new, count, inherit);
    flat.seal.arena = arena + 1;
    flat.seal.slots = slots;
    next_old += static_cast<std::uint32_t>(count);
    next_new += static_cast<std::uint32_t>(count);
    ++done;
  }
  const std::uint32_t nodes_taken = next_old - first_old;
  block.count += nodes_taken;
  block.old_paths_end = paths_end;
  span.count += nodes_taken;
  return done;
}

}  // namespace kivra::runtime::memo_reuse

namespace kivra::runtime {

void CommitSteps::give_back_elements(RuntimeCore& rt, BuiltTree& tree) {
  for (memo_reuse::ReusedSpan& span : tree.reused) {
    if (!span.moved) continue;
    for (std::uint64_t i = 0; i < span.count; ++i) {
      const auto from = static_cast<std::size_t>(span.new_start + i);
      const auto to = static_cast<std::size_t>(span.old_start + i);
      if (from >= tree.nodes.size() || to >= rt.commit_.retained_tree.nodes.size()) base::fatal("memo reuse: a moved element lies outside its tree");
      rt.commit_.retained_tree.nodes[to].held = std::move(tree.nodes[from].held);
      if (to < rt.commit_.elements_taken.size()) rt.commit_.elements_taken[to] = 0;
    }
    span.moved = false;
  }
}

}  // namespace kivra::runtime
