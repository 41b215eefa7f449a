#pragma once
// Replay: whether the system keeps the last seconds of the screen in a clip buffer of its own.

namespace platform::replay {

// Whether the system offers replay clip buffering; the same answer for the whole process.
bool clip_buffering_supported();

}  // namespace platform::replay
