#pragma once
// The media players' error: why a file gives no info or frames, or a frame or sound can't be
// shown. The message is the text a player's `error` shows.

#include <cstdint>

#include "base/module_error.hpp"

namespace kivra::video {

enum class ErrorKind : std::uint8_t {
  unreadable,     // the file or address can't be opened or read, or its headers are refused
  no_track,       // it holds no track of the kind asked for
  foreign_audio,  // its Ogg, WebM or Matroska audio couldn't be decoded to a WAV file
  undecodable,    // no decoder for it, or no frame could be decoded and converted
  out_of_memory,  // FFmpeg couldn't allocate what it needs
  surface,        // the element's surface refused the frame
  sound_output,   // the sound output couldn't be opened
};
using Error = base::ModuleError<ErrorKind>;

}  // namespace kivra::video
