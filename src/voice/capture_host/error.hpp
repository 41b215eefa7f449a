#pragma once
// The capture host's error: what the host, its engine and its replay buffer answer when they
// can't do what was asked. The message is the text the log and the coded refusals carry.

#include <cstdint>

#include "base/module_error.hpp"

namespace tavrin::capture_host {

enum class ErrorKind : std::uint8_t {
  unavailable,  // it does not exist on this system, or is not running
  failed,       // a step failed
  target,       // the capture target is gone ("the window closed")
  write,        // the capture's bundle could not be written
  replay,       // the replay buffer's stream or export failed
  script,       // a scripted engine's script is refused
};
using Error = base::ModuleError<ErrorKind>;

}  // namespace tavrin::capture_host
