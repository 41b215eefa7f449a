#pragma once
// A window's playground state as the runtime serves it. This least form records the requests it
// serves and reports them served, with the fields the rebuild reads and writes, and the fields
// key routing and the state handles read while it is open.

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
#include "kivra/playground/request.hpp"

namespace kivra::states {
class States;
}
namespace kivra::el::tx {
class Tx;
}

namespace kivra::playground {

// A type-erased exclusive reference to a state, as the state handle carries one.
struct StateRef {
  void* data = nullptr;
  const void* tag = nullptr;
};

// A registered story: it stages a state of its own and handles keys against it.
class Story {
 public:
  virtual ~Story() = default;
  // Handles a key against the story's stage state; true when it consumed the key.
  virtual bool key(StateRef stage, const edit::keys::KeyEvent& key, el::tx::Tx& tx) = 0;
};

struct StoryEntry {
  bool has_stage = false;
  std::shared_ptr<Story> story;
  std::string name;
};

// A key handler a scene registers for one entry; kind 2 is a key handler.
struct SceneKeyHandler {
  std::uint32_t entry = 0;
  std::uint8_t kind = 2;
  std::function<bool(states::States&, const edit::keys::KeyEvent&, el::tx::Tx&)> handler;
};

// Which of the playground's panels the keyboard is in.
enum class Panel : std::uint8_t { list, stage, side };

struct Playground {
  bool open = false;
  std::vector<Request> queue;
  std::vector<Request> served;
  std::optional<std::string> focus_path;  // the focus the panel was last brought in line with
  float shared_value = 0.0F;  // shared with the window's state; a stage reset copies it
  bool story_animating = false;

  // What the runtime reads while routing keys and filling state handles.
  std::optional<StateRef> override_state;  // the playground's copy of the window's state
  std::uint32_t selected = 0;              // the staged entry: scenes first, then stories
  std::uint32_t scene_count = 0;
  std::vector<std::string> scene_names;
  std::vector<StoryEntry> stories;
  std::vector<std::optional<StateRef>> stage_states;  // one per story
  std::vector<SceneKeyHandler> scene_key_handlers;
  // Called with the state to use and the window's state; its flag lets the window key hook run.
  std::function<bool(states::States&, states::States&)> scene_hook;
  edit::TextEdit filter;                 // the filter field's text
  std::vector<std::uint32_t> entry_order;  // the entries as the list shows them
  bool hold = false;                     // the filter search ignores the current selection
  // The attachment's settings: application windows toggle the playground with its shortcut (a
  // physical key and its modifier bits); overlay windows and headless runs do not.
  bool app_window = false;
  std::optional<std::pair<std::uint8_t, std::uint8_t>> toggle_shortcut;
  Panel panel = Panel::list;  // where the focus is: the list (or outside the panels), a stage, the side
  bool stage_routing = false;  // set only while a key is routed into the stage

  // Keeps `path` as the focus the panels were last brought in line with; whether it differs
  // from the one kept before.
  bool remember_focus(std::optional<std::string_view> path);
  std::optional<std::string> variant;  // the tooling run's "--variant" of the opened entry

  // Serves every queued request in order and empties the queue; true when any was served.
  bool serve_requests(double now);
  // Whether the selected entry is a story that stages a state of its own.
  bool stage_story_selected() const;
  // The name of entry `entry`: a scene's or a story's; none outside both lists.
  std::optional<std::string_view> entry_name(std::uint32_t entry) const;
  // Whether the entry's name holds every word of the filter, in any letter case and order.
  bool matches_filter(std::uint32_t entry) const;
};

// The playground of a window in a tooling run, for an app that offers one (`offered`): made with
// the app's scene names, headless (no toggle shortcut), and opened when the run asked for it
// (`open`), on the scene or story named `story` and its variant. An unknown name is refused
// with its text; a variant, which no entry has yet, is kept for the entry that shows it.
// Nothing is made for an app that offers no playground.
std::expected<void, std::string> open_for_run(std::unique_ptr<Playground>& playground, bool offered,
                                              std::vector<std::string> scene_names, bool open,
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
