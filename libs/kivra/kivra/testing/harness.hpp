#pragma once
// A window's runtime driven without a window: on the simulated clock, with the event log on, an
// in-memory clipboard and scripted answers for pop-ups and file dialogs. Tests build a view over
// a state, drive input and time through the harness, and read the arena and the log as text.

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kivra/runtime/runtime.hpp"

namespace kivra::testing {

// A state whose handlers write what happened ("press save", "drag Down k").
struct Recording {
  std::vector<std::string> lines;
};

// What the harness's host does in place of the platform.
struct ScriptedHost {
  std::deque<std::optional<std::string>> popup_answers;
  std::deque<std::optional<std::string>> file_dialog_answers;
};

// Non-template parts of the harness.
class HarnessCore {
 public:
  explicit HarnessCore(runtime::RuntimeCore& core);
  // Moves time on by `dt` seconds as a frame without motion, as a host's frame clock would.
  void advance(double dt);
  // A frame with both parts of its time given.
  void advance(double motion_part, double rest_part);
  // Does what a host does after a frame: answers the pop-up menus and the open file dialog from
  // the scripted answers. The clipboard requests reach the runtime's in-memory clipboard at the
  // end of each turn.
  void serve_host();
  // The node arena, one line per node: path, key, id, parent and box.
  std::string arena_text() const;
  // The frame's display list, one line per draw record (kind, rectangle, radii, fill and border
  // colours, clip, fade words, params), then the side lists (hit, hit-area, help, drop,
  // materials, caret); positions on 1/64 of a device pixel, so equal frames give equal text.
  std::string display_text() const;
  const std::vector<std::string>& log() const { return core_.tooling().event_log; }
  // One input event of the window, through the runtime's intake, with the pointer at (x, y).
  void apply(const input::InputEvent& event, float x = 0.0F, float y = 0.0F) { core_.apply_input(event, x, y); }
  // Pointer input in window points, as a window host hands it on; what it queues runs with the
  // next frame. `click` presses and releases at the centre of the key's painted box.
  void move(float x, float y);
  void press_at(float x, float y);
  void release_at(float x, float y);
  void click(std::string_view key);
  void leave();

  // The runtime's in-memory clipboard, and its plain text (none when it holds nothing).
  const clipboard::MemoryClipboard& clipboard() const { return *core_.requests().memory_clipboard; }
  std::optional<std::string> clipboard_text() const;

  ScriptedHost host;

 private:
  runtime::RuntimeCore& core_;
};

// A window's configuration whose text system lays text out in the built-in families alone,
// without the machine's fonts: for runtimes that need laid-out text.
runtime::Config text_config(float width = 400, float height = 300);

namespace detail {
// Built before the harness's core, which keeps a reference to the runtime.
template <class S>
struct RuntimeBox {
  std::unique_ptr<runtime::Runtime<S>> runtime;
};
}  // namespace detail

// Installs the tooling's hooks (the frame budget and the interaction trace among them).
void install_tooling();

template <class S>
class Harness : private detail::RuntimeBox<S>, public HarnessCore {
 public:
  using View = typename runtime::Runtime<S>::View;
  Harness(S state, View view, float width = 400.0F, float height = 300.0F)
      : detail::RuntimeBox<S>{make(std::move(state), std::move(view), width, height)},
        HarnessCore(*detail::RuntimeBox<S>::runtime) {}

  runtime::Runtime<S>& runtime() { return *detail::RuntimeBox<S>::runtime; }
  S& state() { return runtime().state(); }
  // Runs `f(state, tx)` in a transaction, as a handler or a frame hook would, and applies it.
  template <class F>
  void with_tx(F f) {
    runtime().run_with_tx([&](states::States&, el::tx::Tx& tx) {
      f(state(), tx);
      return true;
    });
  }

 private:
  static std::unique_ptr<runtime::Runtime<S>> make(S state, View view, float width, float height) {
    // The harness's windows are timed as an app's are: the tooling's phase timing is in place
    // before the first build.
    install_tooling();
    runtime::Config config;
    config.width = width;
    config.height = height;
    return std::make_unique<runtime::Runtime<S>>(std::move(state), std::move(config), std::move(view));
  }
};

}  // namespace kivra::testing
