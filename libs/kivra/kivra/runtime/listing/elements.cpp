// The element listing and the bare-leaf set over the committed arena and the last paint.

#include "kivra/runtime/listing/elements.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <span>
#include <unordered_set>
#include <vector>

#include "kivra/el/el.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra/el/visual.hpp"
#include "kivra/runtime/layout/layout_hooks.hpp"
#include "kivra/runtime/listing/elements_kept.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra_motion/scene_props.hpp"
#include "kivra/runtime/listing/steps.hpp"

namespace kivra::runtime {

namespace elements {

namespace {

// What each kind of handler says an element does, by the kind's number: wheel 0, click 1,
// press 2, hover change 3, double press 4, layout 5, hover 6, secondary press 7, drag 8,
// magnify 9, rotate 10, drop 11, scroll 12, drag out 13.
constexpr std::array<std::uint32_t, 14> kIntentOfKind{4, 1, 3, 0, 3, 0, 0, 0, 5, 12, 11, 11, 4, 14};

}  // namespace

std::uint32_t intent(const el::El& element) {
  if (!element.handlers) return 0;
  const el::handler_set::Handlers& h = *element.handlers;
  const el::handler_set::RareHandlers* rare = h.rare ? &*h.rare : nullptr;
  const std::array<bool, 14> sets{
      rare != nullptr && static_cast<bool>(rare->on_wheel),
      static_cast<bool>(h.on_click),
      static_cast<bool>(h.on_press),
      static_cast<bool>(h.on_hover_change),
      static_cast<bool>(h.on_double_press),
      static_cast<bool>(h.on_layout_tx) || (rare != nullptr && static_cast<bool>(rare->on_layout)),
      static_cast<bool>(h.on_hover),
      static_cast<bool>(h.on_secondary_press),
      static_cast<bool>(h.on_drag),
      rare != nullptr && static_cast<bool>(rare->on_magnify),
      rare != nullptr && static_cast<bool>(rare->on_rotate),
      static_cast<bool>(h.drop),
      rare != nullptr && static_cast<bool>(rare->on_scroll),
      rare != nullptr && static_cast<bool>(rare->on_drag_start),
  };
  std::uint32_t bits = 0;
  for (std::size_t kind = 0; kind < sets.size(); ++kind) {
    if (sets[kind]) bits |= kIntentOfKind[kind];
  }
  return bits;
}

std::ostream& operator<<(std::ostream& out, const ListedText& t) {
  return t ? out << *t : out << "(none)";
}

std::ostream& operator<<(std::ostream& out, const ListedString& t) { return out << t.view(); }

void* ListedTexts::room(std::size_t bytes, std::size_t align) {
  // An alignment is a power of two: the bytes to skip are the address's low bits, negated.
  const std::size_t skip = (0 - reinterpret_cast<std::uintptr_t>(free_)) & (align - 1);
  if (free_ == nullptr || skip + bytes > left_) {
    // Each block is at least twice the last, so a listing takes a few blocks however long. A new
    // block starts at the allocator's alignment, which serves every value kept.
    constexpr std::size_t kFirstBlock = 4096;
    const std::size_t size = std::max({bytes, next_block_, kFirstBlock});
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    free_ = blocks_.back().get();
    left_ = size;
    next_block_ = 2 * size;
  } else {
    free_ += skip;
    left_ -= skip;
  }
  char* at = free_;
  free_ += bytes;
  left_ -= bytes;
  return at;
}

void ElementListing::reserve(std::size_t n, std::size_t text_bytes) {
  Body& b = built();
  b.entries.reserve(n);
  b.texts.reserve(text_bytes);
}

}  // namespace elements

namespace {

// Whether the element draws anything of its own: a fill, a border or a decoration.
bool draws_own(const el::El& e) {
  const el::VisualBlock& v = e.visual;
  if (v.fill.a > 0.0F || (v.border_width > 0.0F && v.border_color.a > 0.0F)) return true;
  if (!v.cold) return false;
  const el::visual::VisualCold& c = *v.cold;
  return c.border_gradient || !c.shadows.empty() || c.vertical_gradient || c.gradient || c.outline ||
         !c.effects.empty() || c.backdrop_blur > 0.0F || c.material != 2 || c.shape || c.video_surface || c.icon ||
         c.pixels;
}

}  // namespace


std::unordered_set<std::string> ListingSteps::bare_leaf_paths(const RuntimeCore& rt) {
  std::vector<std::uint8_t> parent(rt.arena_.nodes.size(), 0);
  for (const types::Node& node : rt.arena_.nodes) {
    if (node.parented() && node.parent < rt.arena_.nodes.size()) parent[node.parent] = 1;
  }
  std::unordered_set<std::string> out;
  for (std::uint32_t i = 0; i < rt.arena_.nodes.size(); ++i) {
    const types::Node& node = rt.arena_.nodes[i];
    if (parent[i] != 0 || node.text || !node.path) continue;
    if (node.background.a > 0.0F) continue;
    // Read as the listing reads it, so that a node leaving elsewhere hides no leaf's element.
    const el::El* e = listed_element(rt, i);
    if (e != nullptr) {
      const bool focusable = e->focus_part && e->focus_part->focusable;
      const bool valued = e->a11y.has_range || (e->a11y.extended && e->a11y.extended->value_text);
      if (e->input || focusable || valued || draws_own(*e)) continue;
    }
    out.insert(*node.path);
  }
  return out;
}

color::Color records::Motion::shown_colour(types::NodeId id, std::uint16_t prop, const color::Color& style) const {
  if (!scene.store.has_live_track(id, kivra_motion::props::PropId{prop})) return style;
  return scene.value<color::Color>(id, kivra_motion::props::PropId{prop}).value_or(style);
}

float records::Motion::shown_amount(types::NodeId id, std::uint16_t prop) const {
  return std::clamp(scene.store.current<float>(id, kivra_motion::props::PropId{prop}).value_or(0.0F), 0.0F, 1.0F);
}

}  // namespace kivra::runtime
