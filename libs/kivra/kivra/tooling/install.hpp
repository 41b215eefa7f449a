#pragma once
// The tooling's hooks into the layers below it: the runtime's phase timing, the event loop's
// trace finish and the app's tooling runs. Whoever runs a Kivra app with its tooling installs
// them first.

namespace kivra::tooling {

// Installs every hook; calling it again changes nothing.
void install();

}  // namespace kivra::tooling
