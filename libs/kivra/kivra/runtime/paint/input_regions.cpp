// The regions input reads, pushed as the paint walk draws each node: hits, hit areas, help
// candidates and drop regions, in window points.

#include <algorithm>
#include <string_view>

#include "kivra/el/drop.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/runtime/paint/paint.hpp"
#include "kivra/runtime/paint/walk.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/paint/steps.hpp"
#include "kivra/runtime/nodes/steps.hpp"
#include "kivra/runtime/text/steps.hpp"

namespace kivra::runtime {

namespace {

// Handlers that answer the user's pointer: watchers of layout, scrolling or drawn boxes, and a
// drop spec alone, leave a node to the hits of what lies under it.
bool input_handlers(const el::handler_set::Handlers& h) {
  if (h.on_click || h.on_press || h.on_double_press || h.on_secondary_press || h.on_hover || h.on_hover_change ||
      h.on_drag || h.cursor || h.hoverable || h.dismiss_mode != 2 || h.paste_mode != 2) {
    return true;
  }
  if (!h.rare) return false;
  const el::handler_set::RareHandlers& r = *h.rare;
  return r.on_pointer_move_local || r.on_pointer_move || r.on_drag_start || r.on_drag_end || r.on_dismiss ||
         r.on_paste || r.on_wheel || r.on_magnify || r.on_rotate || r.on_smart_magnify;
}

}  // namespace

// Regions, in points, for input: the drawn box cut by the clip the node inherits, so that a
// control scrolled half out of its container takes no presses on its hidden half. Input meets
// only what the user sees: nothing of a leaving or hidden node, nor outside a trapping scope.
void PaintSteps::push_paint_regions(RuntimeCore& rt, const paint::PaintFrame& frame, std::uint32_t i,
                                    const types::Rect& drawn) {
  paint::Scratch& sc = rt.paint_.paint_scratch;
  const types::Node& node = rt.arena_.nodes[i];
  if (node.leaving) return;
  const el::El& e = rt.commit_.retained_tree.nodes[i].element();
  if (e.hidden || sc.visible[i] == 0 || NodeSteps::is_exiting(rt, i) || !rt.focus_.in_focus_scope(i, frame.trap)) return;
  const types::Rect points =
      node.parented() && node.parent < i ? types::input_part(drawn, rt.arena_.inherited[node.parent], frame.s) : drawn;
  if (!(points.x0 < points.x1 && points.y0 < points.y1)) return;
  // Entries painted from here on lie above the node's drop region. A text's links take the
  // pointer whatever else the text answers.
  const auto stamp = static_cast<std::uint32_t>(rt.paint_.display.hits.size());
  const bool selectable = node.text && node.text->selectable;
  const bool interactive = e.visual.hit_area || (e.handlers && input_handlers(*e.handlers)) || e.input ||
                           (e.role != nullptr && std::string_view(e.role) == "textbox") || e.interactive ||
                           (e.focus_part && e.focus_part->focusable) || selectable ||
                           (node.text && !node.text->links.empty());
  if (interactive) {
    if (node.text && !selectable && !node.text->links.empty()) {
      // A plain text takes the pointer on its links alone.
      for (const auto& [index, whole] : rt.link_boxes(i, drawn)) {
        const types::Rect box{std::max(whole.x0, points.x0), std::max(whole.y0, points.y0),
                              std::min(whole.x1, points.x1), std::min(whole.y1, points.y1)};
        if (box.x1 > box.x0 && box.y1 > box.y0) rt.paint_.display.hits.push_back(paint::Region{node.id, node.path, box});
      }
    } else {
      rt.paint_.display.hits.push_back(paint::Region{node.id, node.path, points});
    }
    if (e.visual.hit_area) rt.paint_.display.hit_areas.push_back(paint::Region{node.id, node.path, points});
  }
  if (e.rare && e.rare->help_text && !e.rare->help_text->empty() && (!e.rare->help_when_cut || TextSteps::text_is_cut(rt, i))) {
    sc.help_candidates.push_back(paint::HelpCandidate{points, node.id, stamp, 0, 0});
  }
  if (node.text && std::ranges::any_of(node.text->links, [](const text::span::Link& l) { return l.help.has_value(); })) {
    for (const auto& [index, whole] : rt.link_boxes(i, drawn)) {
      if (index >= node.text->links.size() || !node.text->links[index].help) continue;
      const types::Rect box{std::max(whole.x0, points.x0), std::max(whole.y0, points.y0),
                            std::min(whole.x1, points.x1), std::min(whole.y1, points.y1)};
      if (box.x1 > box.x0 && box.y1 > box.y0) {
        sc.help_candidates.push_back(paint::HelpCandidate{box, node.id, stamp, 1, static_cast<std::uint32_t>(index)});
      }
    }
  }
  if (e.handlers && e.handlers->drop) rt.paint_.display.drops.push_back(paint::Region{node.id, node.path, points, stamp});
}

}  // namespace kivra::runtime
