#pragma once
// The subsystems above the settings that keep copies of what an apply publishes: the audio layer,
// the shortcut tap and dictation's replace-words list. Every run mode registers them before it
// first loads the settings.

namespace tavrin {

void follow_settings();

}  // namespace tavrin
