#pragma once
// Replay: keeping the last seconds of the screen in a clip buffer the system provides.

namespace tavrin::capture_host::replay {

// Whether the system offers replay clip buffering; answered once per process.
bool clip_buffering_supported();

}  // namespace tavrin::capture_host::replay
