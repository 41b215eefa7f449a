#pragma once
// The tooling's side of the runtime's phase timing: the frame budget and the interaction trace
// take the phase times the runtime measures.

namespace kivra::tooling {

// Installs the tooling's phase timing into the runtime; calling it again changes nothing.
void install_phase_timing();

}  // namespace kivra::tooling
