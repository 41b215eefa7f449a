#pragma once
// The audio layer's share of the applied settings: whether the microphone choice avoids Bluetooth
// microphones, what recordings do to other sound, and how the recording environment lowers it
// and pauses browsers.

namespace tavrin::audio {

// Registers the audio layer's listener with the settings (once; later calls do nothing).
void follow_settings();

}  // namespace tavrin::audio
