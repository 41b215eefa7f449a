#pragma once
// Background work's lower priority, for the threads that transcribe, write notes and watch the
// spoken language while the user dictates.

namespace tavrin::parakeet {

// Lowers the calling thread to background priority; a refusal is logged as a warning and the
// thread goes on.
void lower_background_qos();

}  // namespace tavrin::parakeet
