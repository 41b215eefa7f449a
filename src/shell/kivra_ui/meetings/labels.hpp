#pragma once
// The small texts and views the meeting views share: a transcript line's speaker as the views
// name it, a multi-line message translated line by line, the content of the "Start recording"
// control, the notice of a recording without the in-person camera, the column of a page's
// sections and the message of a file that could not be read.

#include <optional>
#include <string>
#include <string_view>

#include "kivra/el/el.hpp"
#include "kivra/text/text_spec.hpp"

namespace tavrin::kivra_ui {

// A name as it is; else "Speaker {}" with the diarized id's shown number ("SPEAKER_02" gives
// "Speaker 3", an id without trailing digits is used whole); else "Me" for the microphone track
// and "Them" for the system track.
std::string speaker_display_name(bool from_microphone, const std::optional<std::string>& speaker,
                                 const std::optional<std::string>& name);

// The content column of a main-window page, keyed `key`: its sections 24 apart, 16 in from the sides.
kivra::el::El section_column(std::string key);

namespace meetings {
// A file Tavrin could not read, with what went wrong when that is known.
struct UnreadableFile {
  std::optional<std::string> detail;
  // "Tavrin couldn't read this file", with ": " and the detail when there is one; translated.
  std::string message() const;
};

// Each line of `text` translated by itself, joined again with one newline; empty lines stay.
std::string translate_lines(std::string_view text);

// The amber beacon, a speaker and a microphone icon, and "Start recording", in the caller's font
// and colour.
kivra::el::El start_recording_content(const kivra::el::text_spec::TextFont& font, kivra::el::Color colour);

// Why the current in-person recording runs without the camera; none while the camera is off or on.
std::optional<std::string> camera_notice();
}  // namespace meetings

}  // namespace tavrin::kivra_ui
