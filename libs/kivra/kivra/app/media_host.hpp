#pragma once
// What the media players of a desktop run play through: the default PulseAudio output and the
// event loop's main-thread queue.

namespace kivra::app {

// Installs both for the whole process; the desktop run calls it when it turns playback on.
void install_media_host();

}  // namespace kivra::app
