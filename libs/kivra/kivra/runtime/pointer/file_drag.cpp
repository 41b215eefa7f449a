// Files dragged over the window from another application: which element would take a drop at
// the pointer, the actions that tell the dispatcher, and the drop hover enters and leaves.

#include "kivra/el/drop.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/keys/steps.hpp"
#include "kivra/runtime/pointer/steps.hpp"
#include "kivra/runtime/nodes/steps.hpp"

namespace kivra::runtime {

namespace {

el::drop::Paths as_paths(const std::vector<std::string>& paths) { return {paths.begin(), paths.end()}; }

const el::drop::DropSpec* drop_spec(const types::Node& n) {
  return n.cold && n.cold->handlers && n.cold->handlers->drop ? n.cold->handlers->drop.get() : nullptr;
}

const el::handler_kinds::FlagTx& hover_handler(const el::drop::DropSpec& spec, bool accepts) {
  return accepts ? spec.on_drop_hover : spec.on_drop_rejected_hover;
}

}  // namespace

bool PointerSteps::drop_visible(const RuntimeCore& rt, std::uint32_t n) {
  const el::El* e = rt.element_of(n);
  return !NodeSteps::is_exiting(rt, n) && (e == nullptr || !e->hidden);
}

std::optional<RuntimeCore::DropFound> PointerSteps::find_drop_target(const RuntimeCore& rt, const std::vector<std::string>& paths,
                                                                    std::optional<action::Point> point) {
  const el::drop::Paths dragged = as_paths(paths);
  const std::optional<std::uint32_t> scope = KeySteps::focus_scope(rt);
  // The focus model's walk chooses: a node takes the drag when it wants some of the files, or
  // refuses them all but says so, climbing from the start to the root.
  const auto found = [&](std::optional<RuntimeCore::DropChoice> c) -> std::optional<RuntimeCore::DropFound> {
    if (!c || !rt.arena_.nodes[c->target].path) return std::nullopt;
    const bool accepts = !c->accepted.empty();
    return RuntimeCore::DropFound{c->target, accepts, std::move(c->accepted), std::move(c->refused)};
  };
  const auto takes = [&](std::uint32_t n) { return found(PointerSteps::drop_candidate(rt, n, dragged)); };
  const auto climb = [&](std::uint32_t from) { return found(rt.drop_target(from, std::nullopt, dragged)); };
  if (point) {
    const float x = point->x;
    const float y = point->y;
    if (x < 0.0F || y < 0.0F || x >= rt.window_.width || y >= rt.window_.height) return std::nullopt;
    // The topmost painted element under the point, and its place in the hit list.
    std::optional<std::pair<std::uint32_t, std::size_t>> hit;
    for (std::size_t i = rt.paint_.display.hits.size(); i-- > 0 && !hit;) {
      const paint::Region& r = rt.paint_.display.hits[i];
      if (!(r.rect.x0 <= x && x < r.rect.x1 && r.rect.y0 <= y && y < r.rect.y1)) continue;
      const auto found = rt.arena_.id_index.find(r.id);
      if (found == rt.arena_.id_index.end() || found->second >= rt.arena_.nodes.size()) continue;
      if (PointerSteps::drop_visible(rt, found->second) && rt.focus_.in_focus_scope(found->second, scope)) hit = std::pair{found->second, i};
    }
    // A drop region starts the search at its own element unless something was painted over it.
    std::optional<std::uint32_t> start;
    for (std::size_t i = rt.paint_.display.drops.size(); i-- > 0 && !start;) {
      const paint::Region& r = rt.paint_.display.drops[i];
      if (!(r.rect.x0 <= x && x < r.rect.x1 && r.rect.y0 <= y && y < r.rect.y1)) continue;
      const auto found = rt.arena_.id_index.find(r.id);
      if (found == rt.arena_.id_index.end() || found->second >= rt.arena_.nodes.size() || !PointerSteps::drop_visible(rt, found->second)) continue;
      start = hit && hit->second >= r.before ? hit->first : found->second;
    }
    if (!start && hit) start = hit->first;
    if (start) return climb(*start);
    if (scope) return std::nullopt;
  }
  // Without a point, or with nothing under it: one root takes the drag or none does.
  if (rt.arena_.nodes.empty()) return std::nullopt;
  if (scope) return takes(*scope);
  return takes(0);
}

std::optional<std::pair<std::string, bool>> RuntimeCore::drop_target(const std::vector<std::string>& paths,
                                                                     std::optional<action::Point> point) const {
  const std::optional<DropFound> found = PointerSteps::find_drop_target(*this, paths, point);
  if (!found) return std::nullopt;
  return std::pair{*arena_.nodes[found->node].path, found->accepts};
}

void RuntimeCore::begin_file_drag(std::vector<std::string> paths, std::optional<action::Point> point) {
  file_drag_.file_drag_hovering = true;
  file_drag_.drag_point = point;
  const auto target = drop_target(paths, point);
  file_drag_.file_drag_target = target ? std::optional(target->first) : std::nullopt;
  file_drag_.file_drag_accepts = target && target->second;
  file_drag_.file_drag_paths = paths;
  frame_.actions.push(action::Action::make<action::Kind::file_drag>(action::FileDrag{0, point, std::move(paths)}));
}

bool PointerSteps::file_drag_moved(RuntimeCore& rt, std::optional<action::Point> point) {
  if (!rt.file_drag_.file_drag_hovering) return false;
  const bool moved = point != rt.file_drag_.drag_point;
  rt.file_drag_.drag_point = point;
  const auto target = rt.drop_target(rt.file_drag_.file_drag_paths, point);
  if (!target && !rt.file_drag_.file_drag_target) return false;
  if (!target || !rt.file_drag_.file_drag_target || target->first != *rt.file_drag_.file_drag_target || target->second != rt.file_drag_.file_drag_accepts) {
    rt.file_drag_.file_drag_target = target ? std::optional(target->first) : std::nullopt;
    rt.file_drag_.file_drag_accepts = target && target->second;
    rt.frame_.actions.push(action::Action::make<action::Kind::file_drag>(action::FileDrag{0, point, rt.file_drag_.file_drag_paths}));
    return true;
  }
  // Over the same target, moves coalesce into one pending action.
  if (!moved || !target->second || rt.file_drag_.move_pending) return false;
  const std::optional<std::uint32_t> n = rt.find_keyed(target->first);
  const el::drop::DropSpec* spec = n ? drop_spec(rt.arena_.nodes[*n]) : nullptr;
  if (spec == nullptr || !spec->on_drop_hover) return false;
  rt.file_drag_.move_pending = true;
  rt.frame_.actions.push(action::Action::make<action::Kind::file_drag>(action::FileDrag{1, point, {}}));
  return true;
}

bool PointerSteps::file_drag_hover(RuntimeCore& rt, std::optional<std::pair<std::string, bool>> target, std::optional<action::Point> point,
                                  el::tx::Tx& tx) {
  const auto same = [&] {
    if (!target || !rt.file_drag_.hovered_drop) return !target && !rt.file_drag_.hovered_drop;
    return rt.file_drag_.hovered_drop->key == target->first && rt.file_drag_.hovered_drop->accepts == target->second;
  };
  if (same()) return false;
  struct Step {
    records::FileDrag::HoveredDrop drop;
    bool enter;
  };
  std::vector<Step> steps;
  if (rt.file_drag_.hovered_drop) steps.push_back(Step{*std::exchange(rt.file_drag_.hovered_drop, std::nullopt), false});
  if (target) {
    el::handler_kinds::FlagTx kept;
    if (const std::optional<std::uint32_t> n = rt.find_keyed(target->first)) {
      if (const el::drop::DropSpec* spec = drop_spec(rt.arena_.nodes[*n])) kept = hover_handler(*spec, target->second);
    }
    rt.file_drag_.hovered_drop = records::FileDrag::HoveredDrop{target->first, target->second, kept};
    steps.push_back(Step{*rt.file_drag_.hovered_drop, true});
  }
  bool ran = false;
  for (const Step& step : steps) {
    // The live element's handler when it still has one, else the one kept at its enter.
    el::handler_kinds::FlagTx handler = step.drop.handler;
    if (const std::optional<std::uint32_t> n = rt.find_keyed(step.drop.key)) {
      if (const el::drop::DropSpec* spec = drop_spec(rt.arena_.nodes[*n]); spec != nullptr && hover_handler(*spec, step.drop.accepts)) {
        handler = hover_handler(*spec, step.drop.accepts);
      }
    }
    if (!handler) continue;
    rt.log_event(std::string(step.drop.accepts ? "drop-hover:" : "drop-rejected-hover:") + step.drop.key +
              (step.enter ? ":true" : ":false"));
    if (step.enter) {
      if (const auto at = rt.drop_point(step.drop.key, point)) {
        tx.drop_point = el::tx::DropPoint{at->first.x, at->first.y, at->second.x, at->second.y, 0};
      }
    }
    (*handler)(rt.states(), step.enter, tx);
    tx.drop_point.reset();
    ran = true;
  }
  return ran;
}

bool PointerSteps::file_drag_move(RuntimeCore& rt, const std::vector<std::string>& paths, std::optional<action::Point> point,
                                 el::tx::Tx& tx) {
  const auto target = rt.drop_target(paths, point);
  if (rt.file_drag_.file_drag_hovering) {
    rt.file_drag_.file_drag_target = target ? std::optional(target->first) : std::nullopt;
    rt.file_drag_.file_drag_accepts = target && target->second;
  }
  bool result = PointerSteps::file_drag_hover(rt, target, point, tx);
  if (!target || !target->second) return result;
  const std::optional<std::uint32_t> n = rt.find_keyed(target->first);
  const el::drop::DropSpec* spec = n ? drop_spec(rt.arena_.nodes[*n]) : nullptr;
  if (spec == nullptr || !spec->on_drop_move) return result;
  const auto at = rt.drop_point(target->first, point);
  if (!at) return result;
  rt.log_event("drop-move:" + target->first);
  tx.drop_point = el::tx::DropPoint{at->first.x, at->first.y, at->second.x, at->second.y, 0};
  const auto handler = spec->on_drop_move;
  (*handler)(rt.states(), at->first.x, at->first.y, at->second.x, at->second.y, tx);
  tx.drop_point.reset();
  return true;
}

bool PointerSteps::run_file_drag(RuntimeCore& rt, const action::FileDrag& drag, el::tx::Tx& tx) {
  switch (drag.phase) {
    case 0:
      return PointerSteps::file_drag_move(rt, drag.paths, drag.point, tx);
    case 1:
      rt.file_drag_.move_pending = false;
      if (!rt.file_drag_.file_drag_hovering) return false;
      return PointerSteps::file_drag_move(rt, std::vector<std::string>(rt.file_drag_.file_drag_paths), rt.file_drag_.drag_point, tx);
    case 2: {
      std::optional<RuntimeCore::DropFound> found = PointerSteps::find_drop_target(rt, drag.paths, drag.point);
      bool result = PointerSteps::file_drag_hover(rt, std::nullopt, std::nullopt, tx);
      if (!found) return result;
      // Own references: the handlers may rebuild nothing now, but the spec outlives their calls.
      const el::drop::DropSpec spec = *drop_spec(rt.arena_.nodes[found->node]);
      const std::string key = *rt.arena_.nodes[found->node].path;
      if (const auto at = rt.drop_point(key, drag.point)) {
        tx.drop_point = el::tx::DropPoint{at->first.x, at->first.y, at->second.x, at->second.y, 0};
      }
      if (!found->accepted.empty() && spec.on_drop_files) {
        rt.log_event("drop-files:" + std::to_string(found->accepted.size()) + ":" + key);
        (*spec.on_drop_files)(rt.states(), found->accepted, tx);
        result = true;
      }
      if (!found->refused.empty() && spec.on_drop_rejected) {
        rt.log_event("drop-rejected:" + std::to_string(found->refused.size()) + ":" + key);
        (*spec.on_drop_rejected)(rt.states(), found->refused, tx);
        result = true;
      }
      return result;
    }
    default:
      return PointerSteps::file_drag_hover(rt, std::nullopt, std::nullopt, tx);
  }
}

}  // namespace kivra::runtime
