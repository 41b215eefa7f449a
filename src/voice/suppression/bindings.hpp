#pragma once
// The shortcut settings in the form the tap and the shortcut trackers compare key events with.

#include "app_settings/apply.hpp"
#include "suppression/event.hpp"

namespace tavrin::suppression {

// The chord as stored.
hotkey::ChordMatcher chord_of(const app_settings::hotkeys::Hotkey& hotkey);
// The chord with its key resolved against the layout (`resolve_binding`).
hotkey::ChordMatcher chord_of(const app_settings::hotkeys::Hotkey& hotkey, const app_settings::hotkeys::KeyLookup& lookup);
// The seven slots of the snapshot, each key resolved against the layout; an absent binding
// leaves its slot empty.
hotkey::ShortcutSnapshot snapshot_of(const app_settings::ShortcutBindings& bindings,
                                     const app_settings::hotkeys::KeyLookup& lookup);
hotkey::ShortcutSnapshot snapshot_of(const app_settings::ShortcutBindings& bindings);

namespace hotkey {
// The active shortcuts of these settings as the listener matches them.
ShortcutSnapshot bindings_from_settings(const app_settings::AppSettings& settings);
}  // namespace hotkey

// Publishes the snapshot of the bindings the settings published last.
void publish_current_bindings();

// Registers with the settings so that every change of the published bindings publishes the
// tap's snapshot (once; later calls do nothing).
void follow_settings();

}  // namespace tavrin::suppression
