#pragma once
// Following the user's keyboard input source: a layout change reloads the key code layout, and,
// while switching the dictation language with the layout is on, the desktop runtime is told the
// new source. Everything but the change notice runs on the main thread's tick.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/report.hpp"

namespace tavrin::keyboard_input_sources {

// The change notice: sets the two flags and tells the settings' layout follower (any thread).
// The X11 event tap calls it on a keymap change.
void note_layout_changed();
// Registers this thread's observer on first call; the desktop start-up and every tick call it.
void ensure_observer();
// The identifier of the current input source (the layout group's name), or none.
std::optional<std::string> current_source_id();

// A keyboard input source the settings offer: its identifier (the layout's name), the name shown
// for it and the languages it types.
struct InputSource {
  std::string id;
  std::string name;
  std::vector<std::string> languages;
  friend bool operator==(const InputSource&, const InputSource&) = default;
};
// The selectable sources: the keyboard groups of the display, sorted by name and then by
// identifier, each identifier once.
std::vector<InputSource> list_input_sources();
// The sorting and the reduction of `list_input_sources`.
std::vector<InputSource> sorted_sources(std::vector<InputSource> sources);

// Sends the input-source-changed request with a source identifier to the desktop runtime.
using SendSourceChanged = std::function<base::Result<void>(const std::string&)>;

// Steps 2 to 4 of the main-thread tick: reloads the layout after a change (a failure is logged)
// and, with the language switch on, sends the new source once.
void tick(bool language_switch_on, const SendSourceChanged& send);

// Before a dictation-related request goes to the runtime on the main thread: a pending source
// change is sent first; its failure is returned and `send_request` is not called.
base::Result<void> send_request(bool dictation_related, const SendSourceChanged& send_source,
                                const std::function<base::Result<void>()>& send_request);

}  // namespace tavrin::keyboard_input_sources
