#pragma once
// The frame pass's step of text flights, after the last paint: each flight finds its landing text,
// measures it, draws its two copies on top of the draw list, and is removed once it has landed
// (drawn in that last frame) or its landing shows no text.

namespace kivra::runtime {

class RuntimeCore;

// True while a flight is in the air.
bool step_text_flights(RuntimeCore& runtime);

}  // namespace kivra::runtime
