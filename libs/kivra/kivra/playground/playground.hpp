#pragma once
// A window's component playground: its configuration (`PlaygroundSpec`), the state a runtime
// keeps for one window (`Playground`, also `PlaygroundState`), its entries and their names, the
// panel widths, and the request step that carries out what handlers queue, once per rebuild.
// Scenes are staged on a fresh copy of the app's state; stories on stages of their own.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kivra/edit/keys.hpp"
#include "kivra/edit/text_edit.hpp"
#include "kivra/el/el.hpp"
#include "kivra/el/states.hpp"
#include "kivra/playground/request.hpp"
#include "kivra/playground/stage.hpp"
#include "kivra/playground/story.hpp"

namespace kivra::el::tx {
class Tx;
}

namespace kivra::playground {

// A state with its owner, type erased: the value lives as long as the owner.
struct Held {
  std::shared_ptr<void> owner;
  states::AnyMut ref;
  template <class T>
  static Held of(T value) {
    auto owner = std::make_shared<T>(std::move(value));
    T& r = *owner;
    return Held{std::move(owner), states::AnyMut::of(r)};
  }
  states::States states() const { return states::States(ref, std::nullopt); }
};

// One item of the story list: a story (`any`) or a page (`page`, a view over the app's state).
struct StoryEntry {
  bool has_stage = false;             // the story stages a state of its own (set for stories)
  std::shared_ptr<StoryKeys> story;   // the key routing's road into the story
  std::string name;
  std::shared_ptr<AnyStory> any;
  std::function<el::El(states::States&)> page;
};

namespace widths {
// How the panel widths are restored and kept: a one-shot loader and a shared saver.
struct Widths {
  std::function<std::pair<float, float>()> load;
  std::shared_ptr<const std::function<void(float, float)>> save;
};
// The pair fitted to a window `window` points wide; the side column first. Pure.
std::pair<float, float> clamp_pair(float sidebar, float side, float window);
inline constexpr float kSidebarDefault = 200;
inline constexpr float kSideDefault = 264;
}  // namespace widths

// The sidebar's filter field and the two panel widths.
struct Controls {
  edit::TextEdit filter;
  std::shared_ptr<const std::function<void(float, float)>> save;
  float sidebar_w = widths::kSidebarDefault;
  float side_w = widths::kSideDefault;
  // Keeps each width that is a positive finite number, clamped and rounded; the other stays.
  void set_widths(float sidebar, float side);
  void save_widths() const {
    if (save && *save) (*save)(sidebar_w, side_w);
  }
};

// A scene of the window: its name and what it changes in a freshly made state.
struct Scene {
  std::string name;
  std::function<void(Held&)> setup;
};

// What an app hands `App::playground`. Scene names are resolved when a window builds its state.
struct PlaygroundSpec {
  struct Trigger {
    std::string scene;
    stage::Action<Held> action;
    std::optional<std::uint32_t> code;
    std::string label;  // shown beside the key in the side column
  };
  struct SideColumn {
    std::string scene;
    std::optional<std::uint8_t> kind;
    std::function<el::El(states::States&, bool)> build;
  };
  struct StageMode {
    std::string scene;
    std::optional<std::uint8_t> fit;
  };
  struct SceneVariant {
    std::string scene;
    std::string name;
    std::function<void(Held&)> setup;
  };
  struct SizePreset {
    std::string name;
    float width = 0;
    float height = 0;
  };
  std::vector<StoryEntry> stories;
  std::vector<Trigger> triggers;
  std::vector<SideColumn> side_columns;
  std::vector<StageMode> stage_modes;
  std::vector<SceneVariant> scene_variants;
  std::vector<SizePreset> sizes;
  std::vector<std::string> group_order;
  std::function<std::vector<std::string>()> load_collapsed;
  std::function<void(std::vector<std::string>)> save_collapsed;
  bool collapsed_by_default = false;
  std::function<bool(std::string_view)> scene_filter;
  std::function<Held(el::tx::Tx&)> make_state;
  std::function<void(states::States&, el::tx::Tx&)> scene_hook;
  std::function<bool(states::States&, states::States&)> scene_keys;
  std::function<bool(states::States&)> appearance;
  // The playground's own texts in the app's language (a "{}" in them is filled in after); English
  // when unset.
  std::function<std::string(std::string_view)> translate;
  widths::Widths widths;
  std::optional<std::pair<std::uint8_t, std::uint8_t>> shortcut;  // the menu item's key and modifiers
  bool offered = true;
  bool enabled = false;
  // The app state type the playground stages; a derived story must read this one.
  const void* app_tag = nullptr;

  template <class S>
  static PlaygroundSpec for_state() {
    PlaygroundSpec spec;
    spec.app_tag = states::type_tag<S>();
    return spec;
  }
  // Registers a story; one derived from another app state type stops the program.
  template <class S>
  PlaygroundSpec&& story(Story<S> story) && {
    add_story(std::make_shared<StoryOf<S>>(std::move(story)));
    return std::move(*this);
  }
  template <class S>
  void add(Story<S> story) {
    add_story(std::make_shared<StoryOf<S>>(std::move(story)));
  }
  void add_story(std::shared_ptr<AnyStory> story);
  void add_page(std::string name, std::function<el::El(states::States&)> view);
};

// What the window gives the playground: its scenes, its state's constructor and its per-frame
// hook for a staged scene, and how a stage is drawn.
struct WindowParts {
  std::vector<Scene> scenes;
  std::function<Held()> app_state;
  std::function<bool(double, states::States&, el::tx::Tx&)> scene_tick;
  std::function<el::El(states::States&)> view;
};

// A key handler a scene registers for one entry; kind 2 is a key handler.
struct SceneKeyHandler {
  std::uint32_t entry = 0;
  std::uint8_t kind = 2;
  std::function<bool(states::States&, const edit::keys::KeyEvent&, el::tx::Tx&)> handler;
};

// Which of the playground's panels the keyboard is in.
enum class Panel : std::uint8_t { list, stage, side };

struct Playground : Controls {
  // --- Built from the configuration and the window; fixed after construction.
  std::vector<Scene> scenes;
  std::function<Held()> app_state;
  std::function<bool(double, states::States&, el::tx::Tx&)> scene_tick;
  std::function<el::El(states::States&)> window_view;  // draws a staged scene
  struct Trigger {
    std::uint32_t scene = 0;
    stage::Action<Held> action;
    std::uint32_t code = 0;
    std::string label;
  };
  struct SideColumn {
    std::uint32_t scene = 0;
    std::uint8_t kind = 0;
    std::function<el::El(states::States&, bool)> build;
  };
  struct StageMode {
    std::uint32_t scene = 0;
    std::uint8_t fit = 0;
  };
  struct SceneVariant {
    std::uint32_t scene = 0;
    std::string name;
    std::function<void(Held&)> setup;
  };
  std::vector<Trigger> triggers;
  std::vector<SideColumn> side_columns;
  std::vector<StageMode> stage_modes;
  std::vector<SceneVariant> scene_variants;
  std::vector<PlaygroundSpec::SizePreset> sizes;
  std::function<Held(el::tx::Tx&)> make_state;
  std::function<void(states::States&, el::tx::Tx&)> scene_hook;
  std::function<bool(states::States&)> appearance;
  std::function<std::string(std::string_view)> translate;
  std::function<std::vector<std::string>()> load_collapsed;  // one-shot: taken at the first step
  std::function<void(std::vector<std::string>)> save_collapsed;
  bool collapsed_by_default = false;
  bool offered = true;
  bool desktop = false;
  states::AnyMut app_real;  // the window's real state, which derived stories read

  // --- What changes.
  bool open = false;
  std::vector<Request> pending;
  std::vector<std::uint32_t> variant_of;       // one per entry
  std::vector<std::string> collapsed;          // collapsed group paths
  std::optional<std::string> focused_header;   // the list cursor rests on this group's header
  std::vector<std::unique_ptr<AnyStage>> story_stages;  // one slot per story
  std::optional<stage::Stage<Held>> scene_stage;
  std::function<std::pair<float, float>()> load_widths;  // one-shot: taken at the next step
  std::uint32_t size = 0;                      // 0 the window's, k `sizes[k - 1]`
  std::optional<bool> dark;                    // the appearance override: none follows
  bool reduce_motion = false;
  bool slot_focused = false;
  std::vector<edit::keys::KeyEvent> pressed_keys;
  std::uint64_t pressed_count = 0;
  double now = 0;
  std::uint32_t generation = 0;

  std::optional<std::string> focus_path;  // the focus the panel was last brought in line with

  // What the runtime reads while routing keys and filling state handles, kept in line with the
  // stages by every step (`sync`).
  std::optional<StateRef> override_state;  // the scene stage's state
  std::uint32_t current = 0;               // the current entry: scenes first, then stories
  std::uint32_t scene_count = 0;
  std::vector<std::string> scene_names;
  std::vector<StoryEntry> stories;
  std::vector<std::optional<StateRef>> stage_states;  // one per story: its stage's state
  std::vector<SceneKeyHandler> scene_key_handlers;
  // Called with the state to use and the window's state; its flag lets the window key hook run.
  std::function<bool(states::States&, states::States&)> scene_keys;
  std::vector<std::uint32_t> order;  // the entries as the list shows them
  bool hold = false;                 // the filter search ignores the current selection
  // The attachment's settings: application windows toggle the playground with its shortcut (a
  // physical key and its modifier bits); overlay windows and headless runs do not.
  bool app_window = false;
  std::optional<std::pair<std::uint8_t, std::uint8_t>> toggle_shortcut;
  Panel panel = Panel::list;  // where the focus is: the list (or outside the panels), a stage, the side
  bool stage_routing = false;  // set only while a key is routed into the stage

  // Builds the state (scene names resolved, the display order made, the width loader run).
  static std::unique_ptr<Playground> make(PlaygroundSpec spec, WindowParts window, bool desktop);

  // Keeps `path` as the focus the panels were last brought in line with; whether it differs
  // from the one kept before.
  bool remember_focus(std::optional<std::string_view> path);

  // The request step: carries out the pending requests in order at time `now`; true when any
  // was taken.
  bool step(el::tx::Tx& tx, double now);
  // Makes the entry current and builds its stage.
  void show(std::uint32_t id, el::tx::Tx& tx);
  // Queues a scene trigger's action or hands the code to the story.
  void trigger(std::uint32_t code, el::tx::Tx& tx);
  // Checks a story name and variant text, choosing the variant on success.
  std::expected<void, std::string> apply_open_at(const std::optional<std::string>& story,
                                                 const std::optional<std::string>& variant);
  // The stage's share of the frame step at `now`: due steps, the frame hooks; true when the stage
  // changed. The keys the scripts pressed are left in `pressed_keys`.
  bool step_stage(el::tx::Tx& tx, double now);
  // Whether the open stage wants this frame.
  bool stage_wants_frame() const;
  // Whether the current entry has `key` as a key (a scene's trigger, a story's key).
  bool has_key(char32_t key) const;

  // The first entry of `candidates` whose name matches (whole, leaf, ASCII case folded, slug).
  std::optional<std::uint32_t> find(std::string_view name, const std::vector<std::uint32_t>& candidates) const;
  // A scene by name among all scenes; none after a message on standard error.
  std::optional<std::uint32_t> scene_named(std::string_view name) const;
  std::uint32_t entry_count() const { return scene_count + static_cast<std::uint32_t>(stories.size()); }
  // The entry's variant names: a scene's registrations, a story's, none for a page.
  std::vector<std::string> variant_names(std::uint32_t id) const;
  // The group list the saver receives: `collapsed`, or the expanded groups when groups start
  // collapsed.
  std::vector<std::string> saved_groups() const;

  // Whether the current entry is a story that stages a state of its own.
  bool stage_story_selected() const;
  // The story behind entry `id`, and its stage, when it is a story.
  const AnyStory* story_of(std::uint32_t id) const;
  // The entry the open playground shows, else the one an opening already queued; none while it
  // is closed with no opening queued.
  std::optional<std::uint32_t> entry_to_show() const;
  // The window size at which entry `id`'s declared stage shows whole beside the sidebar and the
  // side column at their widths: `window` grown on each side it falls short; none when the stage
  // already fits or the entry declares no size of its own.
  std::optional<std::pair<float, float>> window_for_stage(std::uint32_t id, std::pair<float, float> window) const;
  // The name of entry `entry`: a scene's or a story's; none outside both lists.
  std::optional<std::string_view> entry_name(std::uint32_t entry) const;
  // Whether the entry's name holds every word of the filter, in any letter case and order.
  bool matches_filter(std::uint32_t entry) const;
  // Brings the runtime's fields (`override_state`, `stage_states`) in line with the stages.
  void sync();

 private:
  void open_at(std::optional<std::uint32_t> target, el::tx::Tx& tx);
  // Scrolls the sidebar's list to the row of entry `id`.
  void scroll_list_to(std::uint32_t id, el::tx::Tx& tx);
  void close(el::tx::Tx& tx);
  void collapse(const std::string& path, std::uint32_t mode);
  void carry_out(Request& r, el::tx::Tx& tx);
  void replay(el::tx::Tx& tx);
  void run_scene_hook(el::tx::Tx& tx);
  // The current story's leave hook, when it has a stage.
  void leave_story();
};
using PlaygroundState = Playground;

// The states a handler gets while the window has a playground: the scene stage's, else the
// current story stage's (both only while open), else the real state; then the playground itself.
std::pair<states::AnyMut, states::AnyMut> handler_target(Playground& playground, states::AnyMut real);

// (group path, leaf) of a name: split at its last "/", else (default group, name).
std::pair<std::string_view, std::string_view> split(std::string_view name, std::string_view default_group);

// Installs a window's playground from the app's configuration: nothing without one or when it
// is not enabled; without "--playground" (`asked` false) only in the desktop application's own
// window (`desktop`) and while KIVRA_PLAYGROUND is not "0". With "--playground" the named story
// and "--variant" are checked (an error comes back with its message, for the caller to end the
// process with) and an opening is queued for the first step. A state there before is replaced.
std::expected<void, std::string> open_for_run(std::unique_ptr<Playground>& playground, std::optional<PlaygroundSpec> spec,
                                              WindowParts window, bool desktop, bool asked,
                                              const std::optional<std::string>& story,
                                              const std::optional<std::string>& variant);

// The environment's gate: KIVRA_PLAYGROUND of exactly "0" hides the playground and its menu item;
// anything else, unset included, offers them. Read each time it is asked.
bool hidden_by_env();
// Whether the key is a stage's: "playground-stage-" and a decimal number below 2^32 (an optional
// "+" before its digits).
bool is_stage(std::string_view key);
inline bool offered_by_env() { return !hidden_by_env(); }

namespace open {
// A page or story name as a link writes it: letters and digits lower-cased, every other run of
// characters one "-", none at either end ("Window/General/Settings" is window-general-settings).
std::string slug(std::string_view text);
}  // namespace open

}  // namespace kivra::playground
