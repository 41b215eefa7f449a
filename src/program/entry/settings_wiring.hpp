#pragma once
// The subsystems above the settings that keep copies of what an apply publishes: the audio layer
// and the shortcut tap. Every run mode registers them before it first loads the settings.

namespace tavrin {

void follow_settings();

}  // namespace tavrin
