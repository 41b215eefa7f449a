// The platform's accessibility requests as the input actions they stand for, queued to run in
// the next frame like any other input.

#include "kivra/a11y/actions.hpp"
#include "kivra/a11y/tree.hpp"
#include "kivra/el/focus.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/runtime/a11y/a11y_tree.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/a11y/steps.hpp"
#include "kivra/runtime/keys/steps.hpp"
#include "kivra/runtime/nodes/steps.hpp"

namespace kivra::runtime {

bool RuntimeCore::run_a11y_action(const a11y::ActionRequest& request) {
  using a11y::Action;
  using action::Kind;
  if (request.target == a11y::kWindowId || request.target == a11y::kTooltipId) return false;
  const std::uint64_t raw = request.target >> 16;
  const std::uint32_t low = request.target & 0xFFFFU;
  std::optional<std::uint32_t> found;
  for (std::uint32_t i = 0; i < arena_.nodes.size(); ++i) {
    if (arena_.nodes[i].id.value == raw) {
      found = i;
      break;
    }
  }
  if (!found) return false;
  const std::uint32_t n = *found;
  const el::El* e = element_of(n);
  if (e == nullptr || !arena_.nodes[n].path || e->a11y.disabled || !focus_.in_focus_scope(n, KeySteps::focus_scope(*this)) || NodeSteps::is_exiting(*this, n) ||
      arena_.nodes[n].leaving) {
    return false;
  }
  const std::string path = *arena_.nodes[n].path;
  const bool link = low >= 0x8000U;
  const std::uint32_t link_index = low - 0x8000U;
  const auto* h = e->handlers.get();
  const bool press = h != nullptr && (h->on_press || h->on_click);
  const bool secondary = h != nullptr && h->on_secondary_press;
  const bool has_edit = static_cast<bool>(e->input_record) || static_cast<bool>(e->input);
  const bool editable = has_edit;
  const bool stepper = e->focus_part && e->focus_part->on_step;
  const bool scroller = scrolling_.scrolls.contains(arena_.nodes[n].id);
  const bool may_focus = ((e->focus_part && e->focus_part->focusable) || editable) && KeySteps::can_focus(*this, n);
  const auto queue_request = [&](std::uint8_t kind, std::array<std::int32_t, 2> values = {}, std::string text = {},
                                 std::optional<std::uint32_t> link_at = std::nullopt, bool paged = false) {
    frame_.actions.push(action::Action::make<Kind::a11y_request>(
        action::A11yRequest{path, kind, values, std::move(text), std::nullopt, paged, link_at}));
    return true;
  };
  const std::string* text = std::get_if<std::string>(&request.data);
  switch (request.action) {
    case Action::Click:
      if (link) {
        frame_.actions.push(action::Action::make<Kind::link>(action::Link{path, link_index, {}}));
        return true;
      }
      if (press) {
        frame_.actions.push(action::Action::make<Kind::press>(action::Target{path, false, 0}));
        return true;
      }
      if (has_edit) return queue_request(0);
      return false;
    case Action::Focus:
      if (!may_focus) return false;
      return link ? queue_request(0, {}, {}, link_index) : queue_request(0);
    case Action::Collapse:
    case Action::Expand:
      if (link || !press || !e->a11y.expanded || *e->a11y.expanded != (request.action == Action::Collapse)) return false;
      frame_.actions.push(action::Action::make<Kind::press>(action::Target{path, false, 0}));
      return true;
    case Action::Decrement:
    case Action::Increment:
      if (link || !stepper) return false;
      return queue_request(1, {request.action == Action::Increment ? 1 : -1, 0});
    case Action::ReplaceSelectedText:
      if (link || !editable || text == nullptr) return false;
      return queue_request(3, {}, *text);
    case Action::ScrollDown:
    case Action::ScrollLeft:
    case Action::ScrollRight:
    case Action::ScrollUp: {
      if (link || !scroller) return false;
      const bool item = std::holds_alternative<a11y::ScrollUnit>(request.data) &&
                        std::get<a11y::ScrollUnit>(request.data) == a11y::ScrollUnit::Item;
      const std::int32_t dx = request.action == Action::ScrollLeft ? -1 : request.action == Action::ScrollRight ? 1 : 0;
      const std::int32_t dy = request.action == Action::ScrollUp ? -1 : request.action == Action::ScrollDown ? 1 : 0;
      return queue_request(6, {dx, dy}, {}, std::nullopt, !item);
    }
    case Action::ScrollIntoView:
      return queue_request(5);
    case Action::SetScrollOffset: {
      const auto* point = std::get_if<a11y::Point>(&request.data);
      if (link || !scroller || point == nullptr) return false;
      return queue_request(7, {static_cast<std::int32_t>(point->x), static_cast<std::int32_t>(point->y)});
    }
    case Action::SetTextSelection: {
      const auto* selection = std::get_if<a11y::TextSelection>(&request.data);
      if (link || !editable || selection == nullptr) return false;
      const auto lines = A11ySteps::a11y_text_lines(*this, n).value_or(std::vector<a11y_text::Line>{});
      const auto byte_of = [&](const a11y::TextPosition& p) -> std::optional<std::size_t> {
        if ((p.node & 0xFFFFU) == 0 || (p.node >> 16) != raw || a11y::is_link_id(p.node)) return std::nullopt;
        return a11y_text::byte_at(lines, (p.node & 0xFFFFU) - 1, p.character);
      };
      const auto anchor = byte_of(selection->anchor);
      const auto focus = byte_of(selection->focus);
      if (!anchor || !focus) return false;
      return queue_request(4, {static_cast<std::int32_t>(*anchor), static_cast<std::int32_t>(*focus)});
    }
    case Action::SetValue: {
      if (link) return false;
      if (editable) return text != nullptr && queue_request(2, {}, *text);
      const auto* value = std::get_if<double>(&request.data);
      if (!stepper || value == nullptr || !e->a11y.has_range) return false;
      a11y::actions::Range range;
      if (e->a11y.step > 0.0F) range.step = e->a11y.step;
      range.value = e->a11y.value;
      range.min = e->a11y.min;
      range.max = e->a11y.max;
      const auto steps = a11y::actions::step_count(range, *value);
      if (!steps || *steps == 0) return false;
      return queue_request(1, {*steps, 0});
    }
    case Action::ShowContextMenu: {
      if (link) {
        for (const auto& [index, box] : link_boxes(n, arena_.nodes[n].box)) {
          if (index != link_index) continue;
          // The link's record carries the window point, as a right-click's does: its handler
          // places the menu there.
          frame_.actions.push(action::Action::make<Kind::link_secondary>(action::Link{path, link_index, {box.x0, box.y1}}));
          return true;
        }
        return false;
      }
      if (!secondary) return false;
      const Rect rect = n < layout_.layouts.size() && (layout_.layouts[n].absolute.width() > 0.0F || layout_.layouts[n].absolute.height() > 0.0F)
                            ? layout_.layouts[n].absolute
                            : arena_.nodes[n].box;
      frame_.actions.push(action::Action::make<Kind::secondary_press>(
          action::PointerAt{path, NodeSteps::local_point(*this, n, rect.x0, rect.y1), action::Point{rect.x0, rect.y1}}));
      return true;
    }
  }
  return false;
}

}  // namespace kivra::runtime
