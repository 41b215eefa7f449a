// The playground's state: building it, the request step, showing entries, triggers, the open-at
// check and the stage's share of the frame step.

#include <algorithm>
#include <cstdio>
#include <limits>

#include "base/unicode_text.hpp"
#include "kivra/el/handler_kinds.hpp"
#include "kivra/el/tx.hpp"
#include "kivra/playground/playground.hpp"
#include "kivra/playground/tree.hpp"

namespace kivra::playground {

namespace {

void print_line(const std::string& text) {
  const std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// Whether the text is a decimal number with an optional "+", fitting a machine word.
std::optional<std::size_t> variant_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::size_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::size_t>(c - '0');
    if (value > (std::numeric_limits<std::size_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

}  // namespace

// --- Building the state.

std::unique_ptr<Playground> Playground::make(PlaygroundSpec spec, WindowParts window, bool desktop) {
  auto pg = std::make_unique<Playground>();
  pg->save = spec.widths.save;
  pg->stories = std::move(spec.stories);
  pg->story_stages.resize(pg->stories.size());
  pg->stage_states.resize(pg->stories.size());
  pg->scenes = std::move(window.scenes);
  pg->scene_count = static_cast<std::uint32_t>(pg->scenes.size());
  for (const Scene& scene : pg->scenes) pg->scene_names.push_back(scene.name);
  for (auto& t : spec.triggers) {
    const auto id = pg->scene_named(t.scene);
    if (id && t.code) pg->triggers.push_back(Trigger{*id, std::move(t.action), *t.code, std::move(t.label)});
  }
  for (auto& c : spec.side_columns) {
    const auto id = pg->scene_named(c.scene);
    if (id && c.kind) pg->side_columns.push_back(SideColumn{*id, *c.kind, std::move(c.build)});
  }
  for (auto& m : spec.stage_modes) {
    const auto id = pg->scene_named(m.scene);
    if (id && m.fit) pg->stage_modes.push_back(StageMode{*id, *m.fit});
  }
  for (auto& v : spec.scene_variants) {
    if (const auto id = pg->scene_named(v.scene)) pg->scene_variants.push_back(SceneVariant{*id, std::move(v.name), std::move(v.setup)});
  }
  pg->app_state = std::move(window.app_state);
  pg->scene_tick = std::move(window.scene_tick);
  pg->window_view = std::move(window.view);
  pg->make_state = std::move(spec.make_state);
  pg->scene_hook = std::move(spec.scene_hook);
  pg->scene_keys = std::move(spec.scene_keys);
  pg->appearance = std::move(spec.appearance);
  pg->translate = std::move(spec.translate);
  pg->sizes = std::move(spec.sizes);
  pg->load_collapsed = std::move(spec.load_collapsed);
  pg->save_collapsed = std::move(spec.save_collapsed);
  pg->collapsed_by_default = spec.collapsed_by_default;
  pg->toggle_shortcut = spec.shortcut;
  pg->offered = spec.offered;
  pg->desktop = desktop;
  pg->app_window = desktop;
  pg->variant_of.assign(pg->entry_count(), 0);
  std::vector<std::uint32_t> offered;
  for (std::uint32_t i = 0; i < pg->scene_count; ++i) {
    if (!spec.scene_filter || spec.scene_filter(pg->scenes[i].name)) offered.push_back(i);
  }
  for (std::uint32_t j = 0; j < pg->stories.size(); ++j) offered.push_back(pg->scene_count + j);
  tree::order(*pg, offered, 0, spec.group_order, pg->order);
  pg->current = pg->order.empty() ? 0 : pg->order.front();
  if (pg->collapsed_by_default) {
    for (const std::string_view g : tree::all_groups(*pg)) pg->collapsed.emplace_back(g);
  }
  if (spec.widths.load) {
    const auto [sidebar, side] = spec.widths.load();
    pg->set_widths(sidebar, side);
  }
  return pg;
}

std::expected<void, std::string> open_for_run(std::unique_ptr<Playground>& playground, std::optional<PlaygroundSpec> spec,
                                              WindowParts window, bool desktop, bool asked,
                                              const std::optional<std::string>& story,
                                              const std::optional<std::string>& variant) {
  if (!spec || !spec->enabled) return {};
  if (!asked && !(desktop && !hidden_by_env())) return {};
  auto made = Playground::make(std::move(*spec), std::move(window), desktop);
  if (asked) {
    if (auto checked = made->apply_open_at(story, variant); !checked) return std::unexpected(checked.error());
    made->pending.push_back(Request::open(story));
  }
  playground = std::move(made);
  return {};
}

// --- The request step.

bool Playground::step(el::tx::Tx& tx, double time) {
  now = time;
  if (load_collapsed) {
    const std::vector<std::string> restored = std::exchange(load_collapsed, nullptr)();
    collapsed.clear();
    for (const std::string_view g : tree::all_groups(*this)) {
      const bool listed = std::ranges::find(restored, g) != restored.end();
      if (listed != collapsed_by_default) collapsed.emplace_back(g);
    }
  }
  if (load_widths) {
    const auto [sidebar, side] = std::exchange(load_widths, nullptr)();
    set_widths(sidebar, side);
  }
  std::vector<Request> taken = std::exchange(pending, {});
  for (Request& r : taken) carry_out(r, tx);
  tree::keep_cursor_visible(*this);
  sync();
  return !taken.empty();
}

void Playground::carry_out(Request& r, el::tx::Tx& tx) {
  switch (r.kind) {
    case Request::Open:
      open_at(r.flag ? find(r.story, order) : std::nullopt, tx);
      break;
    case Request::OpenAt: {
      if (const auto checked = apply_open_at(r.story, r.variant); !checked) print_line("kivra: Tx::open_playground_at: " + checked.error());
      const auto target = find(r.story, order);
      if (target || !open) open_at(target, tx);
      break;
    }
    case Request::Close:
      close(tx);
      break;
    case Request::Toggle:
      if (open) {
        close(tx);
      } else {
        open_at(std::nullopt, tx);
      }
      break;
    case Request::Select:
      tree::reveal(*this, r.value);
      show(r.value, tx);
      break;
    case Request::Replay:
      replay(tx);
      break;
    case Request::RunSceneHook:
      run_scene_hook(tx);
      break;
    case Request::Variant:
      if (r.value < variant_names(current).size() && current < variant_of.size()) {
        variant_of[current] = r.value;
        replay(tx);
      }
      break;
    case Request::Trigger:
      trigger(r.value, tx);
      break;
    case Request::Dark:
      dark = r.flag;
      break;
    case Request::Size:
      size = r.value;
      break;
    case Request::ReduceMotion:
      reduce_motion = r.flag;
      break;
    case Request::FocusHeader:
      focused_header = r.story;
      break;
    case Request::Collapse:
      collapse(r.story, r.value);
      break;
  }
}

void Playground::open_at(std::optional<std::uint32_t> target, el::tx::Tx& tx) {
  if (open) {
    if (target) {
      tree::reveal(*this, *target);
      show(*target, tx);
      scroll_list_to(current, tx);
    }
    return;
  }
  open = true;
  if (collapsed_by_default) {
    tree::reveal(*this, target.value_or(current));
  } else if (target) {
    tree::reveal(*this, *target);
  }
  show(target.value_or(current), tx);
  scroll_list_to(current, tx);
}

void Playground::scroll_list_to(std::uint32_t id, el::tx::Tx& tx) {
  // The list brings the opened entry's row into view, centred, wherever the list stood: a story
  // opened by name may sit far down a long list. The row is found by its key once the list is
  // built again, so the entries' texts, in whatever language, do not enter into it.
  tx.reveals.push_back(el::tx::ScrollReveal{"playground-item-" + std::to_string(id), std::nullopt, 1, false});
}

void Playground::run_scene_hook(el::tx::Tx& tx) {
  if (!scene_hook || !scene_stage) return;
  states::States staged = scene_stage->state.states();
  scene_hook(staged, tx);
}

void Playground::close(el::tx::Tx& tx) {
  run_scene_hook(tx);
  open = false;
  focused_header.reset();
  panel = Panel::list;
  filter = edit::TextEdit();
  std::ranges::fill(variant_of, 0);
  scene_stage.reset();
  leave_story();
  for (auto& s : story_stages) s.reset();
}

void Playground::leave_story() {
  if (const AnyStory* story = story_of(current)) {
    if (auto& staged = story_stages[current - scene_count]) story->leave(*staged);
  }
}

void Playground::replay(el::tx::Tx& tx) {
  if (current >= scene_count && current - scene_count < stories.size()) {
    const std::uint32_t j = current - scene_count;
    if (!stories[j].any) return;  // a page
    leave_story();
    story_stages[j].reset();
  }
  show(current, tx);
}

void Playground::collapse(const std::string& path, std::uint32_t mode) {
  if (!tree::filter_blank(*this)) return;
  const auto at = std::ranges::find(collapsed, path);
  bool changed = false;
  if (at != collapsed.end()) {
    if (mode != kCollapse) {
      collapsed.erase(at);
      changed = true;
    }
  } else if (mode != kExpand) {
    collapsed.push_back(path);
    changed = true;
  }
  if (changed && save_collapsed) save_collapsed(saved_groups());
  tree::keep_cursor_visible(*this);
}

void Playground::show(std::uint32_t id, el::tx::Tx& tx) {
  run_scene_hook(tx);
  if (const AnyStory* leaving = story_of(current)) {
    if (auto& staged = story_stages[current - scene_count]) {
      leaving->cancel(*staged);
      leaving->leave(*staged);
    }
  }
  const std::uint32_t count = entry_count();
  current = count == 0 ? 0 : std::min(id, count - 1);
  scene_stage.reset();
  ++generation;
  if (const AnyStory* story = story_of(current)) {
    auto& staged = story_stages[current - scene_count];
    if (!staged) {
      staged = story->build(app_real, variant_of[current]);
      trigger(114, tx);
    }
  } else if (current < scene_count) {
    Held state = make_state ? make_state(tx) : (app_state ? app_state() : Held{});
    if (scenes[current].setup) scenes[current].setup(state);
    std::uint32_t k = 0;
    for (const SceneVariant& v : scene_variants) {
      if (v.scene != current) continue;
      if (k++ == variant_of[current]) {
        if (v.setup) v.setup(state);
        break;
      }
    }
    scene_stage.emplace(stage::Stage<Held>{std::move(state), {}});
    trigger(114, tx);
  }
  sync();
}

void Playground::trigger(std::uint32_t code, el::tx::Tx&) {
  if (!open) return;
  if (scene_stage) {
    for (const Trigger& t : triggers) {
      if (t.scene != current || t.code != code) continue;
      stage::deliver(*scene_stage, t.action, now);
      return;
    }
    return;
  }
  if (const AnyStory* story = story_of(current)) {
    if (auto& staged = story_stages[current - scene_count]) (void)story->trigger(*staged, static_cast<char32_t>(code), now);
  }
}

std::expected<void, std::string> Playground::apply_open_at(const std::optional<std::string>& story,
                                                           const std::optional<std::string>& variant) {
  std::uint32_t target = current;
  if (story) {
    const auto found = find(*story, order);
    if (!found) {
      std::vector<std::string> names;
      for (const std::uint32_t id : order) names.emplace_back(*entry_name(id));
      return std::unexpected("no story " + base::unicode::debug_quoted(*story) + " in the playground; it has: " + joined(names));
    }
    target = *found;
  }
  if (!variant) return {};
  const std::vector<std::string> names = variant_names(target);
  const std::string full(entry_name(target).value_or(""));
  if (names.empty()) return std::unexpected(base::unicode::debug_quoted(full) + " has no variants");
  std::optional<std::size_t> index;
  if (const auto n = variant_number(*variant); n && *n >= 1 && *n <= names.size()) index = *n - 1;
  if (!index) {
    if (const auto at = std::ranges::find(names, *variant); at != names.end()) index = static_cast<std::size_t>(at - names.begin());
  }
  if (!index) {
    const auto at = std::ranges::find_if(names, [&](const std::string& n) { return base::unicode::equals_ignoring_ascii_case(n, *variant); });
    if (at != names.end()) index = static_cast<std::size_t>(at - names.begin());
  }
  if (!index) {
    return std::unexpected("no variant " + base::unicode::debug_quoted(*variant) + " of " + base::unicode::debug_quoted(full) +
                           "; it has: " + joined(names));
  }
  variant_of[target] = static_cast<std::uint32_t>(*index);
  if (target >= scene_count && target - scene_count < story_stages.size()) {
    auto& staged = story_stages[target - scene_count];
    if (staged && stories[target - scene_count].any) stories[target - scene_count].any->leave(*staged);
    staged.reset();
  }
  sync();
  return {};
}

// --- The stage in the frame step.

bool Playground::stage_wants_frame() const {
  if (!open) return false;
  if (scene_stage) return static_cast<bool>(scene_tick) || !scene_stage->timed.empty();
  if (const AnyStory* story = story_of(current)) {
    const auto& staged = story_stages[current - scene_count];
    return staged && story->wants_frames(*staged);
  }
  return false;
}

bool Playground::step_stage(el::tx::Tx& tx, double time) {
  if (!stage_wants_frame()) return false;
  now = time;
  bool changed = false;
  if (scene_stage) {
    changed = stage::run_due(*scene_stage, tx, pressed_keys, time);
    if (scene_tick && scene_stage) {
      states::States staged = scene_stage->state.states();
      changed = scene_tick(time, staged, tx) || changed;
    }
  } else if (const AnyStory* story = story_of(current)) {
    changed = story->step(*story_stages[current - scene_count], tx, pressed_keys, time);
  }
  return changed;
}

bool Playground::has_key(char32_t key) const {
  if (current < scene_count) {
    return std::ranges::any_of(triggers, [&](const Trigger& t) { return t.scene == current && t.code == key; });
  }
  if (const AnyStory* story = story_of(current)) {
    return std::ranges::any_of(story->keys(), [&](const auto& k) { return k.first == key; });
  }
  return false;
}

void Playground::sync() {
  override_state.reset();
  if (scene_stage) override_state = StateRef{scene_stage->state.ref.data, scene_stage->state.ref.tag};
  stage_states.resize(stories.size());
  for (std::size_t j = 0; j < stories.size(); ++j) {
    stage_states[j].reset();
    if (stories[j].any && story_stages[j]) {
      const states::AnyMut ref = stories[j].any->state_mut(*story_stages[j]);
      stage_states[j] = StateRef{ref.data, ref.tag};
    }
  }
}

std::pair<states::AnyMut, states::AnyMut> handler_target(Playground& pg, states::AnyMut real) {
  const states::AnyMut self = states::AnyMut::of(pg);
  if (pg.open && pg.scene_stage) return {pg.scene_stage->state.ref, self};
  if (pg.open) {
    if (const AnyStory* story = pg.story_of(pg.current)) {
      if (auto& staged = pg.story_stages[pg.current - pg.scene_count]) return {story->state_mut(*staged), self};
    }
  }
  return {real, self};
}

}  // namespace kivra::playground
