// Help regions and the tool tip, after the paint walk: each help candidate loses what was painted
// over its node later, the help target under the pointer starts the tip's delay, and the bubble is
// drawn last, above everything, once the delay has passed.

#include <algorithm>
#include <cmath>

#include "kivra/el/el.hpp"
#include "kivra/runtime/keys/focus.hpp"
#include "kivra/runtime/paint/block_decorations.hpp"
#include "kivra/runtime/paint/paint.hpp"
#include "kivra/runtime/paint/primitives.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/motion/timer_wake.hpp"
#include "kivra/text/text_system.hpp"

namespace kivra::runtime {

namespace {

constexpr float kBubbleFontSize = 12.0F;
constexpr float kBubbleLineHeight = 16.0F;
constexpr float kBubbleWrap = 300.0F;  // points
constexpr float kBubblePadX = 7.0F;
constexpr float kBubblePadY = 4.0F;
constexpr float kBubbleGap = 6.0F;     // from the anchor
constexpr float kBubbleMargin = 4.0F;  // from the window's edges
constexpr float kBubbleRadius = 5.0F;

help::Rect4 as4(const types::Rect& r) { return {r.x0, r.y0, r.x1, r.y1}; }

// Halves away from zero, as the bubble's edges land on device pixels.
float whole(float v) { return std::round(v); }

}  // namespace

void RuntimeCore::build_help_regions() {
  paint_.display.help.clear();
  if (hover_.help_disabled) return;
  const std::vector<std::uint32_t>& ends = paint_.paint_scratch.subtree_ends;
  const std::optional<std::uint32_t> scope = focus_scope();
  // Kept in paint's scratch, so that a steady frame allocates nothing here.
  std::vector<help::Rect4>& pieces = paint_.paint_scratch.help_pieces;
  std::vector<help::Rect4>& next = paint_.paint_scratch.help_next;
  for (const paint::HelpCandidate& c : paint_.paint_scratch.help_candidates) {
    const auto found = arena_.id_index.find(c.id);
    if (found == arena_.id_index.end() || found->second >= arena_.nodes.size()) continue;
    const std::uint32_t n = found->second;
    const el::El* e = element_of(n);
    if (e == nullptr || e->hidden || is_exiting(n) || !focus_.in_focus_scope(n, scope)) continue;
    const std::optional<std::string>* text = nullptr;
    if (c.kind == 0) {
      if (e->rare) text = &e->rare->help_text;
    } else if (arena_.nodes[n].text && c.link < arena_.nodes[n].text->links.size()) {
      text = &arena_.nodes[n].text->links[c.link].help;
    }
    if (text == nullptr || !*text || (*text)->empty()) continue;
    pieces.assign(1, as4(c.rect));
    // What was painted after the node began and is not part of it covers its help.
    for (std::size_t h = c.stamp; h < paint_.display.hits.size() && !pieces.empty(); ++h) {
      const paint::Region& over = paint_.display.hits[h];
      const auto owner = arena_.id_index.find(over.id);
      if (owner == arena_.id_index.end()) continue;
      const std::uint32_t o = owner->second;
      if (o == n || (o > n && n < ends.size() && o < ends[n])) continue;
      next.clear();
      for (const help::Rect4& p : pieces) {
        help::subtract_into(p, as4(over.rect), next);
      }
      pieces.swap(next);
    }
    for (const help::Rect4& p : pieces) {
      paint_.display.help.push_back(paint::HelpRegion{c.id, types::Rect{p[0], p[1], p[2], p[3]}, **text, c.kind, c.link});
    }
  }
}

void RuntimeCore::track_tooltip() {
  const bool inside = pointer_.pointer && pointer_.pointer->x >= 0.0F && pointer_.pointer->y >= 0.0F && pointer_.pointer->x < window_.width && pointer_.pointer->y < window_.height;
  const bool dragging = pointer_.dragged_path.has_value() || file_drag_.file_drag_hovering || !file_drag_.file_drag_paths.empty();
  std::optional<TooltipTarget> target;
  if (inside && !dragging && requests_.popup_queue.empty()) {
    const auto region = std::find_if(paint_.display.help.rbegin(), paint_.display.help.rend(), [&](const paint::HelpRegion& r) {
      return r.rect.x0 <= pointer_.pointer->x && pointer_.pointer->x < r.rect.x1 && r.rect.y0 <= pointer_.pointer->y && pointer_.pointer->y < r.rect.y1;
    });
    const auto at = help_at(pointer_.pointer->x, pointer_.pointer->y);
    if (region != paint_.display.help.rend() && at && arena_.nodes[at->first].path) {
      target = TooltipTarget{region->kind, region->link, *arena_.nodes[at->first].path, clock_.now};
    }
  }
  if (target && hover_.tooltip && hover_.tooltip->kind == target->kind && hover_.tooltip->link == target->link && hover_.tooltip->key == target->key) {
    // Another region of the same target keeps the pointer's arrival time.
  } else if (target) {
    hover_.tooltip = std::move(target);
    hover_.tooltip_dismissed = false;
    hover_.tooltip_shown = false;
    timer_wake::insert_wake(clock_.wakes, hover_.tooltip->arrived + hover_.tooltip_delay);
  } else {
    hover_.tooltip.reset();
  }
  if (hover_.tooltip && !hover_node(hover_.tooltip->key)) hover_.tooltip.reset();
}

void RuntimeCore::paint_tooltip() {
  const bool due = hover_.tooltip && !hover_.tooltip_dismissed && clock_.now >= hover_.tooltip->arrived + hover_.tooltip_delay - 1e-6;
  std::optional<std::uint32_t> n = due ? hover_node(hover_.tooltip->key) : std::nullopt;
  const el::El* e = n ? element_of(*n) : nullptr;
  const std::optional<std::string>* help = nullptr;
  if (e != nullptr && hover_.tooltip->kind == 0 && e->rare) help = &e->rare->help_text;
  if (e != nullptr && hover_.tooltip->kind == 1 && arena_.nodes[*n].text && hover_.tooltip->link < arena_.nodes[*n].text->links.size()) {
    help = &arena_.nodes[*n].text->links[hover_.tooltip->link].help;
  }
  if (help == nullptr || !*help || (*help)->empty() || !layout_.text) {
    hover_.tooltip_shown = false;
    hover_.help_tip.reset();
    return;
  }
  const std::string& words = **help;
  const float s = window_.pixel_scale > 0.0F ? window_.pixel_scale : 1.0F;

  // The anchor: the drawn box, or for a link the union of its boxes.
  Rect anchor = drawn_rect(*n);
  if (hover_.tooltip->kind == 1) {
    std::optional<Rect> joined;
    for (const auto& [index, box] : link_boxes(*n, anchor)) {
      if (index != hover_.tooltip->link) continue;
      joined = joined ? Rect{std::min(joined->x0, box.x0), std::min(joined->y0, box.y0), std::max(joined->x1, box.x1),
                             std::max(joined->y1, box.y1)}
                      : box;
    }
    if (joined) anchor = *joined;
  }

  // Dark on a light window, light on a dark one; the root's own opaque fill says which it is.
  bool dark_bubble = window_.appearance != theme::Appearance::dark;
  if (const el::El* root = arena_.nodes.empty() ? nullptr : element_of(0); root != nullptr && root->visual.fill.a > 0.5F) {
    const color::Color& b = root->visual.fill;
    dark_bubble = 0.2126F * b.r + 0.7152F * b.g + 0.0722F * b.b >= 0.25F;
  }
  const color::Color fill = dark_bubble ? color::Color{0.11F, 0.11F, 0.11F, 1.0F} : color::Color{0.93F, 0.93F, 0.93F, 1.0F};
  const color::Color ink = dark_bubble ? color::Color{0.98F, 0.98F, 0.98F, 1.0F} : color::Color{0.17F, 0.17F, 0.17F, 1.0F};
  const color::Color edge = dark_bubble ? color::Color{0.0F, 0.0F, 0.0F, 0.16F} : color::Color{1.0F, 1.0F, 1.0F, 0.14F};

  el::text_spec::TextFont font;
  font.size = kBubbleFontSize;
  font.weight = 400.0F;
  font.line_height = kBubbleLineHeight;
  const text::SharedLayout laid = layout_.text->layout_rich(words, {}, font, text::hash::WrapWidth::of(kBubbleWrap * s), s);
  const float w = std::ceil(laid->width() / s) + 2.0F * kBubblePadX;
  const float h = std::ceil(laid->height() / s) + 2.0F * kBubblePadY;

  // Below the anchor unless that runs off the bottom and above fits; centred, kept off the edges.
  float y = anchor.y1 + kBubbleGap;
  if (y + h > window_.height - kBubbleMargin && anchor.y0 - kBubbleGap - h >= kBubbleMargin) y = anchor.y0 - kBubbleGap - h;
  float x = (anchor.x0 + anchor.x1 - w) / 2.0F;
  x = std::clamp(x, kBubbleMargin, std::max(window_.width - w - kBubbleMargin, kBubbleMargin));
  y = std::clamp(y, kBubbleMargin, std::max(window_.height - h - kBubbleMargin, kBubbleMargin));

  const render::Vec4 rect{whole(x * s), whole(y * s), whole(w * s), whole(h * s)};
  render::Instance bubble = paint_helpers::rect_inst(rect, blend::premul({fill.r, fill.g, fill.b, fill.a}, window_.srgb_output, 1.0F),
                                                     render::kNoClip, {}, kBubbleRadius * s);
  bubble.border = blend::premul({edge.r, edge.g, edge.b, edge.a}, window_.srgb_output, 1.0F);
  bubble.params[0] = std::max(s, 1.0F);
  paint_.display.draws.push_back(bubble);

  std::vector<text::atlas::GlyphQuad>& glyphs = paint_.paint_scratch.glyphs;
  glyphs.clear();
  layout_.text->set_glyph_inks(ink, {});
  layout_.text->glyphs_for_layout_scaled(*laid, rect[0] + kBubblePadX * s, rect[1] + kBubblePadY * s, false, glyphs, 1.0F);
  const render::Vec4 colour = blend::premul({ink.r, ink.g, ink.b, ink.a}, window_.srgb_output, 1.0F);
  for (const text::atlas::GlyphQuad& q : glyphs) {
    if (auto record = paint_helpers::glyph_or_image(q, *layout_.text, paint_.image_atlas, colour, render::kNoClip, {})) {
      paint_.display.draws.push_back(*record);
    }
  }
  hover_.tooltip_shown = true;
  hover_.help_tip = words;
}

}  // namespace kivra::runtime
