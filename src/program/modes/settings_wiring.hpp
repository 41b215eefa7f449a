#pragma once
// The subsystems above the settings that keep copies of what an apply publishes: the audio layer,
// the shortcut tap, dictation's replace-words list and Kivra's shaping language. Every run mode
// registers them before it first loads the settings.

namespace tavrin::modes {

void follow_settings();

}  // namespace tavrin::modes
