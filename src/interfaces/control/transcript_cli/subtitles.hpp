#pragma once
// A meeting's transcript lines as SubRip or WebVTT subtitles, one cue per line, and the short
// "mm:ss–mm:ss" label of a time range.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "meeting/transcript.hpp"

namespace tavrin::control::transcript_cli {

// Whole minutes (not wrapped at an hour) and seconds of each end, joined by an en dash.
std::string format_time_range(std::uint64_t start_ms, std::uint64_t end_ms);

namespace subtitles {

// "&" → "&amp;", then "<" → "&lt;", then ">" → "&gt;".
std::string escape_markup(std::string_view text);
// "-->" becomes "->" (it would end the time line), then the non-empty trimmed lines joined by
// a line feed.
std::string clean_cue_text(std::string_view text);
// The subtitle text: SRT without a header, WebVTT after "WEBVTT" and a blank line. Lines whose
// text cleans to nothing get no cue and no number.
std::string write_cues(std::span<const std::reference_wrapper<const meeting::TranscriptEntry>> lines, bool vtt);
std::string write_cues(std::span<const meeting::TranscriptEntry> lines, bool vtt);

}  // namespace subtitles
}  // namespace tavrin::control::transcript_cli
