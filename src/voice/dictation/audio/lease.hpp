#pragma once
// A recording's lease on the microphone's surroundings: while it lives, other sound is muted,
// ducked or paused as the `recording_audio_behavior` setting says. Leases are counted together
// with the dictation's own holds on the same worker, so a dictation that ends inside a capture
// leaves the capture's effect in place, and the last one to end puts the sound back.

#include "audio/recording_environment.hpp"

namespace tavrin::dictation::audio {

// Dropping (or releasing) the lease gives the hold back.
using Lease = ::tavrin::audio::recording_environment::Token;

// Takes a lease from the recording-environment worker; `keep_awake` also keeps the machine from
// idle sleep while it lives (the capture host passes false).
inline Lease take_lease(const ::tavrin::audio::recording_environment::Handle& environment, bool keep_awake,
                        ::tavrin::audio::recording_environment::Behaviour behaviour) {
  return ::tavrin::audio::recording_environment::take_token(environment, keep_awake, behaviour);
}

}  // namespace tavrin::dictation::audio
