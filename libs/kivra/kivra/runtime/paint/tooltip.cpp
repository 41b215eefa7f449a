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
#include "kivra/runtime/keys/steps.hpp"
#include "kivra/runtime/paint/steps.hpp"
#include "kivra/runtime/pointer/steps.hpp"
#include "kivra/runtime/nodes/steps.hpp"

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

void PaintSteps::build_help_regions(RuntimeCore& rt) {
  rt.paint_.display.help.clear();
  if (rt.hover_.help_disabled) return;
  const std::vector<std::uint32_t>& ends = rt.paint_.paint_scratch.subtree_ends;
  const std::optional<std::uint32_t> scope = KeySteps::focus_scope(rt);
  // Kept in paint's scratch, so that a steady frame allocates nothing here.
  std::vector<help::Rect4>& pieces = rt.paint_.paint_scratch.help_pieces;
  std::vector<help::Rect4>& next = rt.paint_.paint_scratch.help_next;
  for (const paint::HelpCandidate& c : rt.paint_.paint_scratch.help_candidates) {
    const auto found = rt.arena_.id_index.find(c.id);
    if (found == rt.arena_.id_index.end() || found->second >= rt.arena_.nodes.size()) continue;
    const std::uint32_t n = found->second;
    const el::El* e = rt.element_of(n);
    if (e == nullptr || e->hidden || NodeSteps::is_exiting(rt, n) || !rt.focus_.in_focus_scope(n, scope)) continue;
    const std::optional<std::string>* text = nullptr;
    if (c.kind == 0) {
      if (e->rare) text = &e->rare->help_text;
    } else if (rt.arena_.nodes[n].text && c.link < rt.arena_.nodes[n].text->links.size()) {
      text = &rt.arena_.nodes[n].text->links[c.link].help;
    }
    if (text == nullptr || !*text || (*text)->empty()) continue;
    pieces.assign(1, as4(c.rect));
    // What was painted after the node began and is not part of it covers its help.
    for (std::size_t h = c.stamp; h < rt.paint_.display.hits.size() && !pieces.empty(); ++h) {
      const paint::Region& over = rt.paint_.display.hits[h];
      const auto owner = rt.arena_.id_index.find(over.id);
      if (owner == rt.arena_.id_index.end()) continue;
      const std::uint32_t o = owner->second;
      if (o == n || (o > n && n < ends.size() && o < ends[n])) continue;
      next.clear();
      for (const help::Rect4& p : pieces) {
        help::subtract_into(p, as4(over.rect), next);
      }
      pieces.swap(next);
    }
    for (const help::Rect4& p : pieces) {
      rt.paint_.display.help.push_back(paint::HelpRegion{c.id, types::Rect{p[0], p[1], p[2], p[3]}, **text, c.kind, c.link});
    }
  }
}

void PaintSteps::track_tooltip(RuntimeCore& rt) {
  const bool inside = rt.pointer_.pointer && rt.pointer_.pointer->x >= 0.0F && rt.pointer_.pointer->y >= 0.0F && rt.pointer_.pointer->x < rt.window_.width && rt.pointer_.pointer->y < rt.window_.height;
  const bool dragging = rt.pointer_.dragged_path.has_value() || rt.file_drag_.file_drag_hovering || !rt.file_drag_.file_drag_paths.empty();
  std::optional<records::Hover::TooltipTarget> target;
  if (inside && !dragging && rt.requests_.popup_queue.empty()) {
    const auto region = std::find_if(rt.paint_.display.help.rbegin(), rt.paint_.display.help.rend(), [&](const paint::HelpRegion& r) {
      return r.rect.x0 <= rt.pointer_.pointer->x && rt.pointer_.pointer->x < r.rect.x1 && r.rect.y0 <= rt.pointer_.pointer->y && rt.pointer_.pointer->y < r.rect.y1;
    });
    const auto at = PointerSteps::help_at(rt, rt.pointer_.pointer->x, rt.pointer_.pointer->y);
    if (region != rt.paint_.display.help.rend() && at && rt.arena_.nodes[at->first].path) {
      target = records::Hover::TooltipTarget{region->kind, region->link, *rt.arena_.nodes[at->first].path, rt.clock_.now};
    }
  }
  if (target && rt.hover_.tooltip && rt.hover_.tooltip->kind == target->kind && rt.hover_.tooltip->link == target->link && rt.hover_.tooltip->key == target->key) {
    // Another region of the same target keeps the pointer's arrival time.
  } else if (target) {
    rt.hover_.tooltip = std::move(target);
    rt.hover_.tooltip_dismissed = false;
    rt.hover_.tooltip_shown = false;
    timer_wake::insert_wake(rt.clock_.wakes, rt.hover_.tooltip->arrived + rt.hover_.tooltip_delay);
  } else {
    rt.hover_.tooltip.reset();
  }
  if (rt.hover_.tooltip && !PointerSteps::hover_node(rt, rt.hover_.tooltip->key)) rt.hover_.tooltip.reset();
}

void PaintSteps::paint_tooltip(RuntimeCore& rt) {
  const bool due = rt.hover_.tooltip && !rt.hover_.tooltip_dismissed && rt.clock_.now >= rt.hover_.tooltip->arrived + rt.hover_.tooltip_delay - 1e-6;
  std::optional<std::uint32_t> n = due ? PointerSteps::hover_node(rt, rt.hover_.tooltip->key) : std::nullopt;
  const el::El* e = n ? rt.element_of(*n) : nullptr;
  const std::optional<std::string>* help = nullptr;
  if (e != nullptr && rt.hover_.tooltip->kind == 0 && e->rare) help = &e->rare->help_text;
  if (e != nullptr && rt.hover_.tooltip->kind == 1 && rt.arena_.nodes[*n].text && rt.hover_.tooltip->link < rt.arena_.nodes[*n].text->links.size()) {
    help = &rt.arena_.nodes[*n].text->links[rt.hover_.tooltip->link].help;
  }
  if (help == nullptr || !*help || (*help)->empty() || !rt.layout_.text) {
    rt.hover_.tooltip_shown = false;
    rt.hover_.help_tip.reset();
    return;
  }
  const std::string& words = **help;
  const float s = rt.window_.pixel_scale > 0.0F ? rt.window_.pixel_scale : 1.0F;

  // The anchor: the drawn box, or for a link the union of its boxes.
  Rect anchor = rt.drawn_rect(*n);
  if (rt.hover_.tooltip->kind == 1) {
    std::optional<Rect> joined;
    for (const auto& [index, box] : rt.link_boxes(*n, anchor)) {
      if (index != rt.hover_.tooltip->link) continue;
      joined = joined ? Rect{std::min(joined->x0, box.x0), std::min(joined->y0, box.y0), std::max(joined->x1, box.x1),
                             std::max(joined->y1, box.y1)}
                      : box;
    }
    if (joined) anchor = *joined;
  }

  // Dark on a light window, light on a dark one; the root's own opaque fill says which it is.
  bool dark_bubble = rt.window_.appearance != theme::Appearance::dark;
  if (const el::El* root = rt.arena_.nodes.empty() ? nullptr : rt.element_of(0); root != nullptr && root->visual.fill.a > 0.5F) {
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
  const text::SharedLayout laid = rt.layout_.text->layout_rich(words, {}, font, text::hash::WrapWidth::of(kBubbleWrap * s), s);
  const float w = std::ceil(laid->width() / s) + 2.0F * kBubblePadX;
  const float h = std::ceil(laid->height() / s) + 2.0F * kBubblePadY;

  // Below the anchor unless that runs off the bottom and above fits; centred, kept off the edges.
  float y = anchor.y1 + kBubbleGap;
  if (y + h > rt.window_.height - kBubbleMargin && anchor.y0 - kBubbleGap - h >= kBubbleMargin) y = anchor.y0 - kBubbleGap - h;
  float x = (anchor.x0 + anchor.x1 - w) / 2.0F;
  x = std::clamp(x, kBubbleMargin, std::max(rt.window_.width - w - kBubbleMargin, kBubbleMargin));
  y = std::clamp(y, kBubbleMargin, std::max(rt.window_.height - h - kBubbleMargin, kBubbleMargin));

  const render::Vec4 rect{whole(x * s), whole(y * s), whole(w * s), whole(h * s)};
  render::Instance bubble = paint_helpers::rect_inst(rect, blend::premul({fill.r, fill.g, fill.b, fill.a}, rt.window_.srgb_output, 1.0F),
                                                     render::kNoClip, {}, kBubbleRadius * s);
  bubble.border = blend::premul({edge.r, edge.g, edge.b, edge.a}, rt.window_.srgb_output, 1.0F);
  bubble.params[0] = std::max(s, 1.0F);
  rt.paint_.display.draws.push_back(bubble);

  std::vector<text::atlas::GlyphQuad>& glyphs = rt.paint_.paint_scratch.glyphs;
  glyphs.clear();
  rt.layout_.text->set_glyph_inks(ink, {});
  rt.layout_.text->glyphs_for_layout_scaled(*laid, rect[0] + kBubblePadX * s, rect[1] + kBubblePadY * s, false, glyphs, 1.0F);
  const render::Vec4 colour = blend::premul({ink.r, ink.g, ink.b, ink.a}, rt.window_.srgb_output, 1.0F);
  for (const text::atlas::GlyphQuad& q : glyphs) {
    if (auto record = paint_helpers::glyph_or_image(q, *rt.layout_.text, rt.paint_.image_atlas, colour, render::kNoClip, {})) {
      rt.paint_.display.draws.push_back(*record);
    }
  }
  rt.hover_.tooltip_shown = true;
  rt.hover_.help_tip = words;
}

}  // namespace kivra::runtime
