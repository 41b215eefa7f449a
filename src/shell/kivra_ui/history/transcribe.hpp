#pragma once
// Transcribing a kept dictation again: the body of the history view's "tavrin-transcribe-again"
// worker, from the entry's stored recording to the new text or a short sentence for the user.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tavrin::kivra_ui::history {

// Reads the stored recording (16 kHz mono 16-bit WAV, as the history keeps it) and sends it to
// Tavrin in `language` (a code or "auto"). Blocks until the request ends. The error is the text
// for the user: "The recording is gone.", "The recording could not be read." or the request's
// full error. The file is only read.
std::expected<std::string, std::string> transcribe_recording(const std::filesystem::path& path,
                                                             std::string_view language);

}  // namespace tavrin::kivra_ui::history
