// The secondary button: a press addresses the nearest element with a secondary-press handler of
// its own or a link whose text takes secondary link presses, or else selectable text, which
// offers its selection for copying in a one-item menu. The release decides, and only over the
// element (and the link) the press addressed.

#include <utility>

#include "kivra/el/handler_set.hpp"
#include "kivra/popup_menu/request.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/shortcuts/parse.hpp"
#include "kivra/runtime/keys/steps.hpp"
#include "kivra/runtime/pointer/steps.hpp"
#include "kivra/runtime/selectable/steps.hpp"
#include "kivra/runtime/text/steps.hpp"
#include "kivra/runtime/nodes/steps.hpp"

namespace kivra::runtime {

namespace {

const el::handler_set::Handlers* own_handlers(const types::Node& node) {
  return node.cold ? node.cold->handlers.get() : nullptr;
}

bool has_secondary_press(const types::Node& node) {
  const el::handler_set::Handlers* h = own_handlers(node);
  return h != nullptr && h->on_secondary_press;
}

bool has_secondary_link(const types::Node& node) {
  return node.text && node.text->extras && node.text->extras->on_link_secondary;
}

}  // namespace

std::optional<std::string> PointerSteps::secondary_target(const RuntimeCore& rt, float x, float y) {
  // The topmost painted entry under the point; one unknown to the arena names no target.
  std::optional<std::uint32_t> top;
  for (auto it = rt.paint_.display.hits.rbegin(); it != rt.paint_.display.hits.rend(); ++it) {
    if (!(it->rect.x0 <= x && x < it->rect.x1 && it->rect.y0 <= y && y < it->rect.y1)) continue;
    const auto found = rt.arena_.id_index.find(it->id);
    if (found == rt.arena_.id_index.end() || found->second >= rt.arena_.nodes.size()) return std::nullopt;
    top = found->second;
    break;
  }
  if (!top) return std::nullopt;
  const std::optional<std::uint32_t> scope = KeySteps::focus_scope(rt);
  std::optional<std::string> fallback;
  for (std::uint32_t at = *top;;) {
    const el::El* e = rt.element_of(at);
    if (NodeSteps::is_exiting(rt, at) || (e != nullptr && e->hidden) || !rt.focus_.in_focus_scope(at, scope)) return fallback;
    if (has_secondary_press(rt.arena_.nodes[at]) && rt.arena_.nodes[at].path) return *rt.arena_.nodes[at].path;
    if (has_secondary_link(rt.arena_.nodes[at]) && rt.arena_.nodes[at].path && TextSteps::link_at(rt, at, x, y)) return *rt.arena_.nodes[at].path;
    if (!fallback && rt.arena_.nodes[at].path && SelectionSteps::is_selectable_text(rt, at)) fallback = *rt.arena_.nodes[at].path;
    if (!rt.arena_.nodes[at].parented()) return fallback;
    at = rt.arena_.nodes[at].parent;
  }
}

void RuntimeCore::secondary_press(float x, float y) {
  pointer_.pointer = action::Point{x, y};
  focus_.focus_visible = false;
  clear_help();
  pointer_.secondary_key = PointerSteps::secondary_target(*this, x, y);
  pointer_.secondary_link.reset();
  if (!pointer_.secondary_key) return;
  if (const std::optional<std::uint32_t> first = find_path(*pointer_.secondary_key); first && has_secondary_link(arena_.nodes[*first])) {
    pointer_.secondary_link = TextSteps::link_at(*this, *first, x, y);
  }
}

void RuntimeCore::secondary_release(float x, float y) {
  pointer_.pointer = action::Point{x, y};
  const std::optional<std::size_t> link = std::exchange(pointer_.secondary_link, std::nullopt);
  const std::optional<std::string> key = std::exchange(pointer_.secondary_key, std::nullopt);
  // A press released over another element asks for nothing.
  if (key && PointerSteps::secondary_target(*this, x, y) == key) PointerSteps::decide_secondary(*this, *key, link, x, y);
  // A pointer that left the window while a button was held is gone once none is.
  if (pointer_.press) return;
  const bool outside = x < 0.0F || y < 0.0F || x >= window_.width || y >= window_.height;
  if (std::exchange(pointer_.left_during_press, false) || outside) pointer_left();
}

void PointerSteps::decide_secondary(RuntimeCore& rt, const std::string& key, std::optional<std::size_t> link, float x, float y) {
  const std::optional<std::uint32_t> first = rt.find_path(key);
  const action::Point window{x, y};
  // Over a link the release answers the link pressed, and nothing when it is another one; a press
  // that began on a link and ends off every link asks for nothing either.
  const std::optional<std::size_t> here = first && has_secondary_link(rt.arena_.nodes[*first]) ? TextSteps::link_at(rt, *first, x, y) : std::nullopt;
  if (here) {
    if (link == here) {
      rt.frame_.actions.push(action::Action::make<action::Kind::link_secondary>(action::Link{key, static_cast<std::uint32_t>(*here), window}));
    }
    return;
  }
  if (link) return;
  const std::optional<std::uint32_t> n = rt.find_keyed(key);
  if (n && SelectionSteps::is_selectable_text(rt, *n) && !has_secondary_press(rt.arena_.nodes[*n])) {
    rt.open_selection_menu(*n, x, y);
    return;
  }
  const action::Point local = first ? NodeSteps::local_point(rt, *first, x, y) : window;
  rt.frame_.actions.push(action::Action::make<action::Kind::secondary_press>(action::PointerAt{key, local, window}));
}

void RuntimeCore::open_selection_menu(std::uint32_t n, float x, float y) {
  // A press outside the selection selects the word under it first.
  if (const std::optional<std::uint64_t> offset = SelectionSteps::text_offset_at(*this, n, action::Point{x, y})) {
    bool inside = false;
    for (const records::Selection::SelectedRange& range : SelectionSteps::selected_ranges(*this)) {
      inside = inside || (range.node == n && range.start <= *offset && *offset < range.end);
    }
    if (!inside && arena_.nodes[n].path) {
      const selectable::Range word = SelectionSteps::selection_unit_at(*this, n, *offset, selectable::SelectionUnit::Word);
      SelectionSteps::apply_selection_request(*this, SelectionRequest::range(*arena_.nodes[n].path, word.first, word.second), false);
    }
  }
  std::optional<std::string> text = selected_text();
  popup_menu::Item copy{"copy", pointer_.copy_label ? pointer_.copy_label() : std::string("Copy")};
  copy.enabled = text.has_value();
  // "cmd" is the physical Control key on Linux, so the item shows Control+C.
  if (const auto chord = shortcuts::parse::Shortcut::from_str("cmd+c")) {
    copy.shortcut = popup_menu::ItemShortcut{chord->key(), chord->modifiers()};
  }
  if ((logging() || tooling_.tracker) && arena_.nodes[n].path) log_event("selection menu " + *arena_.nodes[n].path);
  popup_menu::MenuAnswer answer([text = std::move(text)](states::States&, std::optional<std::string> picked, el::tx::Tx& tx) {
    if (picked == "copy" && text) tx.copy_text(*text);
  });
  requests_.popup_queue.push_back(
      popup_menu::Request{popup_menu::PopupMenu{}.item(std::move(copy)), popup_menu::PopupAnchor::point(x, y), std::move(answer)});
}

}  // namespace kivra::runtime
