#pragma once
// The frame pass's part of text flights until paint draws them: each flight finds its landing
// text, measures it and is removed once it has landed or its landing shows no text.

namespace kivra::runtime {

class RuntimeCore;

// True while a flight is in the air.
bool step_text_flights(RuntimeCore& runtime);

}  // namespace kivra::runtime
