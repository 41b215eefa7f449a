#pragma once
// The small texts and views the meeting views share: a multi-line message translated line by
// line, the content of the "Start recording" control, the notice of a recording without the
// in-person camera and the message of a file that could not be read.

#include <optional>
#include <string>
#include <string_view>

#include "kivra/el/el.hpp"
#include "kivra/text/text_spec.hpp"

namespace tavrin::kivra_ui::meetings {

// A file Tavrin could not read, with what went wrong when that is known.
struct UnreadableFile {
  std::optional<std::string> detail;
  // "Tavrin couldn't read this file", with ": " and the detail when there is one; translated.
  std::string message() const;
};

// Each line of `text` in the current language, whatever language it was made in, joined again
// with one newline; empty lines stay (`desktop::i18n::translate_stored`).
std::string translate_lines(std::string_view text);

// The amber beacon, a speaker and a microphone icon, and "Start recording", in the caller's font
// and colour.
kivra::el::El start_recording_content(const kivra::el::text_spec::TextFont& font, kivra::el::Color colour);

}  // namespace tavrin::kivra_ui::meetings
