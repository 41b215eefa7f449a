#pragma once
// What the media players of a desktop run play through: the default PulseAudio output and the
// event loop's main-thread queue. `install_media_host` (in kivra/gpu/process_state.hpp) installs
// both for the whole process; the desktop run calls it when it turns playback on.

#include "kivra/gpu/process_state.hpp"
