#pragma once
// The image module's error: why an image has no pixels. The kinds are the failures a decode ends
// in; the message is the text an image's `error()` answers and the log shows.

#include <cstdint>

#include "base/module_error.hpp"

namespace kivra::image {

enum class ErrorKind : std::uint8_t {
  unreadable,   // the file could not be read: "{path}: {the system's text}"
  unsupported,  // not PNG, JPEG, SVG or ICNS, or a URL that is not a file URL
  malformed,    // the codec refused the data: "PNG: …", "JPEG: …", "SVG: …", "empty SVG"
  limits,       // past the image limits, or pixels whose byte length does not match their size
  no_icon,      // no app icon: a size or path refused, or none in the icon theme
  decoder,      // the decoder threw, or the workers are gone
};
using Error = base::ModuleError<ErrorKind>;

}  // namespace kivra::image
