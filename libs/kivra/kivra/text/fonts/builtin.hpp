#pragma once
// The faces compiled into the program: Inter Regular, Medium and SemiBold, and DejaVu Sans Mono
// Book and Bold.

#include <array>
#include <cstddef>
#include <span>

namespace kivra::text::fonts {

std::array<std::span<const std::byte>, 3> builtin_fonts();
// Book and Bold of "DejaVu Sans Mono", for text systems that must not depend on the machine's
// monospace font.
std::array<std::span<const std::byte>, 2> builtin_mono_fonts();
inline constexpr const char* BUILTIN_MONO_FAMILY = "DejaVu Sans Mono";

}  // namespace kivra::text::fonts
