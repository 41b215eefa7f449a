#pragma once
// The tooling's error: what stops a headless or --desktop run. The run ends with its text (a
// bad option, a script event nothing takes, a frame writer or ffmpeg failing), so the kinds
// say which of those it was and the message is the line the run prints.

#include <cstdint>

#include "base/module_error.hpp"

namespace kivra::tooling {

enum class ErrorKind : std::uint8_t {
  option,   // an option's value the run can't use: an unknown mark, a --video extension
  script,   // a script event no window takes: "script menu: …", "script: no element with key …"
  file,     // a file that can't be read or written: a PNG header, a frame of the wrong size
  encoder,  // ffmpeg can't start, stopped reading frames or failed writing the video
  writer,   // a frame writer thread panicked or went away
};
using Error = base::ModuleError<ErrorKind>;

}  // namespace kivra::tooling
