#pragma once
// The shortcut settings in the form the tap and the shortcut trackers compare key events with.

#include "app_settings/apply.hpp"
#include "suppression/event.hpp"

namespace tavrin::suppression {

hotkey::ChordMatcher chord_of(const app_settings::hotkeys::Hotkey& hotkey);
// The seven slots of the snapshot; an absent binding leaves its slot empty.
hotkey::ShortcutSnapshot snapshot_of(const app_settings::ShortcutBindings& bindings);

// Publishes the snapshot of the bindings the settings published last.
void publish_current_bindings();

// Registers with the settings so that every change of the published bindings publishes the
// tap's snapshot (once; later calls do nothing).
void follow_settings();

}  // namespace tavrin::suppression
