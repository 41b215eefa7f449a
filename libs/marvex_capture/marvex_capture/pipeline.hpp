#pragma once
// The finishing pipeline's shared pieces: the ids that name bundle folders.

#include <string>

namespace marvex_capture::pipeline {

// "marvex-<ms since the epoch>-<pid in hex>", and from the second id of the process on a third
// part counting the ids made before it.
std::string make_bundle_id();

}  // namespace marvex_capture::pipeline
