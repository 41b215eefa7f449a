// The playground's side of key routing: the moves its keys make between its panels, its scene
// hook, its filter field and the focus it keeps.

#include <algorithm>
#include <cmath>
#include <string>

#include "base/unicode_text.hpp"
#include "kivra/edit/keys.hpp"
#include "kivra/edit/text_edit.hpp"
#include "kivra/el/events.hpp"
#include "kivra/el/focus.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/playground/keys.hpp"
#include "kivra/playground/tree.hpp"
#include "kivra/runtime/keys/focus.hpp"
#include "kivra/runtime/keys/key_routing.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/shortcuts/parse.hpp"
#include "kivra/text/text_spec.hpp"
#include "kivra/runtime/keys/steps.hpp"

namespace kivra::runtime {

namespace {

using edit::keys::KeyEvent;

}  // namespace

bool KeySteps::carry_out_key_move(RuntimeCore& rt, const playground::KeyMove& move, bool repeat, el::tx::Tx& tx) {
  playground::Playground& pg = *rt.tooling_.playground;
  const auto area = [&](playground::Panel panel, std::optional<std::string> focus) {
    rt.set_focus(focus, true);
    (void)pg.remember_focus(focus ? std::optional<std::string_view>(*focus) : std::nullopt);
    if (pg.panel != panel) rt.frame_.needs_rebuild = true;
    pg.panel = panel;
  };
  switch (move.kind) {
    case playground::KeyMove::Pass:
      return false;
    case playground::KeyMove::Swallow:
      return true;
    case playground::KeyMove::Request: {
      const bool fires = move.request->kind == playground::Request::Replay || move.request->kind == playground::Request::Trigger;
      if (!(fires && repeat)) {
        tx.playground_requests.push_back(*move.request);
        tx.playground_changed = true;
      }
      return true;
    }
    case playground::KeyMove::EnterControls: {
      const std::vector<std::string> keys = KeySteps::playground_side_focusables(rt, 0, static_cast<std::uint32_t>(rt.arena_.nodes.size()));
      if (!keys.empty()) area(playground::Panel::side, keys.front());
      return true;
    }
    case playground::KeyMove::EnterStage:
      area(playground::Panel::stage, std::nullopt);
      return true;
    case playground::KeyMove::BackToList:
      area(playground::Panel::list, std::nullopt);
      return true;
    case playground::KeyMove::FocusFilter:
      for (const auto& node : rt.arena_.nodes) {
        if (node.key == "playground-filter" && node.path) {
          area(playground::Panel::list, *node.path);
          return true;
        }
      }
      return false;
    case playground::KeyMove::MoveFocus: {
      const std::vector<std::string> keys = KeySteps::playground_side_focusables(rt, 0, static_cast<std::uint32_t>(rt.arena_.nodes.size()));
      if (keys.empty()) return true;
      const auto at = rt.focus_.focused_path ? std::ranges::find(keys, *rt.focus_.focused_path) : keys.end();
      std::size_t next = 0;
      if (at == keys.end()) {
        next = move.step < 0 ? keys.size() - 1 : 0;
      } else {
        const std::size_t i = static_cast<std::size_t>(at - keys.begin());
        next = move.step < 0 ? (i + keys.size() - 1) % keys.size() : (i + 1) % keys.size();
      }
      area(playground::Panel::side, keys[next]);
      return true;
    }
  }
  return false;
}

std::optional<states::States> KeySteps::hook_state(RuntimeCore& rt) {
  if (!rt.tooling_.playground || !rt.tooling_.playground->open) return rt.states();
  if (rt.tooling_.playground->stage_story_selected()) return std::nullopt;
  if (const auto& copy = rt.tooling_.playground->override_state) return states::States({copy->data, copy->tag}, rt.states().playground());
  return rt.states();
}

bool KeySteps::call_scene_hook(RuntimeCore& rt) {
  if (!rt.tooling_.playground || !rt.tooling_.playground->open || !rt.tooling_.playground->scene_keys) return false;
  states::States window = rt.states();
  if (const auto& copy = rt.tooling_.playground->override_state) {
    states::States use({copy->data, copy->tag}, window.playground());
    return rt.tooling_.playground->scene_keys(use, window);
  }
  if (rt.tooling_.playground->stage_story_selected()) return false;
  return rt.tooling_.playground->scene_keys(window, window);
}

bool KeySteps::route_playground_key(RuntimeCore& rt, const KeyEvent& key, el::tx::Tx& tx) {
  if (!rt.tooling_.playground || !rt.tooling_.playground->open) return false;
  playground::Playground& pg = *rt.tooling_.playground;
  if (const auto& copy = pg.override_state) {
    for (const playground::SceneKeyHandler& record : pg.scene_key_handlers) {
      if (record.kind != 2 || record.entry != pg.current) continue;
      states::States use({copy->data, copy->tag}, rt.states().playground());
      if (record.handler && record.handler(use, key, tx)) return true;
      break;
    }
  } else if (pg.current >= pg.scene_count) {
    const std::uint32_t story = pg.current - pg.scene_count;
    if (story < pg.stories.size() && story < pg.stage_states.size() && pg.stage_states[story] &&
        pg.stories[story].has_stage && pg.stories[story].story &&
        pg.stories[story].story->key(*pg.stage_states[story], key, tx)) {
      return true;
    }
  }
  // Left in the stage slot stays there: it would otherwise move back through the playground.
  return key.value.kind == Kind::left;
}

std::optional<std::uint32_t> KeySteps::first_filter_match(const RuntimeCore& rt) {
  if (!rt.tooling_.playground) return std::nullopt;
  const playground::Playground& pg = *rt.tooling_.playground;
  if (!pg.hold && pg.current < pg.scene_count + pg.stories.size() && pg.matches_filter(pg.current)) return std::nullopt;
  for (const std::uint32_t entry : pg.order) {
    if (pg.matches_filter(entry)) return entry;
  }
  return std::nullopt;
}

void KeySteps::sync_playground_focus(RuntimeCore& rt) {
  if (!rt.tooling_.playground) return;
  playground::Playground& pg = *rt.tooling_.playground;
  if (!pg.remember_focus(rt.focus_.focused_path ? std::optional<std::string_view>(*rt.focus_.focused_path) : std::nullopt)) return;
  // A press chose the focus where it landed; the region it was pressed in stays until focus moves
  // by other means.
  if (rt.focus_.focus_by_press) return;
  const playground::Panel before = pg.panel;
  pg.panel = playground::Panel::list;
  const std::optional<std::uint32_t> node = rt.focus_.focused_path ? rt.find_keyed(*rt.focus_.focused_path) : std::nullopt;
  // The side panel holds the focus wherever it lies; else the nearest stage around it.
  for (std::optional<std::uint32_t> at = node; at;) {
    const std::optional<std::string>& own = rt.arena_.nodes[*at].key;
    if (own && *own == "playground-side") {
      pg.panel = playground::Panel::side;
      break;
    }
    if (own && pg.panel == playground::Panel::list && playground::is_stage(*own)) pg.panel = playground::Panel::stage;
    at = rt.arena_.nodes[*at].parented() ? std::optional<std::uint32_t>(rt.arena_.nodes[*at].parent) : std::nullopt;
  }
  if (pg.panel != before) rt.frame_.needs_rebuild = true;
}

bool KeySteps::route_key_in_playground(RuntimeCore& rt, const KeyEvent& key, bool repeat, el::tx::Tx& tx) {
  if (!rt.tooling_.playground || !rt.tooling_.playground->open) return rt.route_key(key, repeat, tx);
  playground::Playground& pg = *rt.tooling_.playground;
  const playground::Panel saved = pg.panel;
  // A key routed into the stage reaches it without the focus of a panel outside it: that focus
  // is lifted for the routing and given back when the routing focused nothing else.
  std::optional<std::string> lifted;
  if (rt.focus_.focused_path) {
    if (const std::optional<std::uint32_t> node = rt.find_keyed(*rt.focus_.focused_path)) {
      bool staged = false;
      for (std::optional<std::uint32_t> at = node; at && !staged;) {
        staged = rt.arena_.nodes[*at].key && playground::is_stage(*rt.arena_.nodes[*at].key);
        at = rt.arena_.nodes[*at].parented() ? std::optional<std::uint32_t>(rt.arena_.nodes[*at].parent) : std::nullopt;
      }
      if (!staged) lifted = std::exchange(rt.focus_.focused_path, std::nullopt);
    }
  }
  pg.panel = playground::Panel::stage;
  pg.stage_routing = true;
  bool handled = rt.route_key(key, repeat, tx);
  // A plain character nothing on the stage took that the entry has as a key: the stage takes it
  // ("r" replays), at the playground's clock.
  if (!handled) {
    if (const std::optional<char32_t> c = playground::key_character(key); c && !key_routing::chord_held(key) && pg.has_key(*c)) {
      tx.playground_requests.push_back(*c == U'r' ? playground::Request::of(playground::Request::Replay)
                                                  : playground::Request::of(playground::Request::Trigger, static_cast<std::uint32_t>(*c)));
      handled = true;
    }
  }
  pg.stage_routing = false;
  pg.panel = saved;
  if (lifted && !rt.focus_.focused_path) {
    (void)pg.remember_focus(*lifted);
    rt.focus_.focused_path = std::move(lifted);
  }
  return handled;
}

std::vector<std::string> KeySteps::playground_side_focusables(const RuntimeCore& rt, std::uint32_t begin, std::uint32_t end) {
  std::vector<std::string> out;
  for (std::uint32_t i = begin; i < std::min<std::size_t>(end, rt.arena_.nodes.size()); ++i) {
    if (rt.arena_.nodes[i].path && KeySteps::in_playground_side(rt, i)) out.push_back(*rt.arena_.nodes[i].path);
  }
  return out;
}

}  // namespace kivra::runtime
