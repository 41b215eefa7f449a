#pragma once
// Speaker names as meetings number them ("Speaker 2").

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meeting/transcript.hpp"
#include "meeting/whole/whole_tracks.hpp"

namespace tavrin::meeting::speakers {

// Whether the text's last run of ASCII digits ends it and fits an unsigned 32-bit number.
bool ends_in_number(std::string_view text);

// The number a label ends in, a last non-digit character dropped first: "speaker_12" 12,
// "Speaker 3a" 3, "Guest" none.
std::optional<std::uint32_t> speaker_number(std::string_view label);
// The number a diarized id is shown with: its trailing digits read as an unsigned 32-bit number,
// plus one (in 64 bits, so "SPEAKER_4294967295" shows 4294967296); an id without such digits
// is shown whole. "SPEAKER_02" gives "3", "guest" itself.
std::string shown_number(std::string_view id);
// The label's trailing number raised by `offset`, padded to the digits it had: "S09" with 3 is
// "S12"; a label without a number stays as it is.
std::string offset_label(std::string_view label, std::uint32_t offset);

// Both tracks' labels count from the same start, since each track goes up on its own: the
// microphone's labels (and the keys of its retained speaker data) are moved past the highest
// system number, unless they were kept from an earlier publication that did so already.
void separate_microphone_speakers(std::vector<TranscriptEntry>& entries,
                                  std::array<whole::Retained, 2>& retained);

}  // namespace tavrin::meeting::speakers
