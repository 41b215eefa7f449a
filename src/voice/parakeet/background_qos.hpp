#pragma once
// Background transcription threads (meeting notes and transcription, the spoken-language watch)
// run at a lower priority than dictation.

namespace tavrin::parakeet {

// Lowers the calling thread to the utility class: on Linux a nice value of 10 for this thread
// alone. A failure is logged and otherwise ignored.
void lower_background_qos();

}  // namespace tavrin::parakeet
