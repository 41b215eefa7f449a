#pragma once
// The audio layer's share of the applied settings: whether the microphone choice avoids Bluetooth
// microphones. What recordings do to other sound, and how the recording environment lowers it
// and pauses browsers, are read from the applied settings where they are used
// (`recording_environment::applied_settings`).

namespace tavrin::audio {

// Registers the audio layer's listener with the settings (once; later calls do nothing).
void follow_settings();

}  // namespace tavrin::audio
