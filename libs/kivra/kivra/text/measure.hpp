#pragma once
// Measuring text without a window, with the fonts and families the windows were made with.

#include "kivra/text/text_spec.hpp"
#include "kivra/text/families.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kivra::text::measure {

// The configuration's generation, 0 while no text system has been made.
std::uint64_t font_epoch();
// The unrounded width at scale 1, logical pixels.
float advance(std::string_view text, const el::text_spec::TextFont& font);
// How many commits this thread's measuring system has ended (every 512th `advance` ends one).
std::uint32_t measuring_commit();

// Called by text system creation and `set_families`.
void record_fonts(std::span<const std::span<const std::byte>> fonts, const families::Pair& families);
void record_families(const families::Pair& families);

}  // namespace kivra::text::measure
