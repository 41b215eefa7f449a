#pragma once
// The tooling's side of the runtime's phase timing: the frame budget and the interaction trace
// take the phase times the runtime measures. `install_phase_timing` (in
// kivra/gpu/process_state.hpp) installs the tooling's phase timing into the runtime; calling it
// again changes nothing.

#include "kivra/gpu/process_state.hpp"
